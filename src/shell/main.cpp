/*
 * Runs the shell on the app's own assets and passes its result to end_process.
 */
#include "lib/background.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) { lib::end_process(shell::run(argc, argv, shell::app_assets())); }
