// morvex-keeper: the process a game runs under (see platform/keeper.hpp).
#include "platform/keeper.hpp"

int main(int argc, char** argv) { return platform::keeper_main(argc, argv); }
