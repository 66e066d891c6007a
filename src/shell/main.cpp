#include "shell/shell.hpp"

int main(int argc, char** argv) { return shell::run(argc, argv, shell::app_assets()); }
