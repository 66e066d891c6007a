// The same program with the shell's fixture page, for the shell's own tests.
#include "shell/shell.hpp"

int main(int argc, char** argv) { return shell::run(argc, argv, shell::fixture_assets()); }
