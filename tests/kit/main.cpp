// The suites' entry: tests start games and downloads whose watchers outlive them, so a suite ends
// the way the launcher does.
#include <gtest/gtest.h>

#include "lib/background.hpp"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    lib::end_process(RUN_ALL_TESTS());
}
