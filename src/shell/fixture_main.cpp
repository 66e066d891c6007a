// The same program with the shell's fixture page, for the shell's own tests.
#include "lib/background.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) { lib::end_process(shell::run(argc, argv, shell::fixture_assets())); }
