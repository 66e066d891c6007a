// The console's reader of the game's output: log4j XML events and plain lines, fed in chunks that
// split the stream anywhere.
#include "fuzz/fuzz.hpp"
#include "launcher/launcher.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the chunk length, as reads from the pipe come in any size.
    std::size_t chunk = 1 + data[0] % 64;
    auto in = fuzz::view(data + 1, size - 1);
    launcher::ConsoleParser whole, pieces;
    auto a = whole.feed(in);
    for (auto& l : whole.finish()) a.push_back(std::move(l));
    std::vector<std::string> b;
    for (std::size_t at = 0; at < in.size(); at += chunk)
        for (auto& l : pieces.feed(in.substr(at, chunk))) b.push_back(std::move(l));
    for (auto& l : pieces.finish()) b.push_back(std::move(l));
    // How the stream was cut must not change the lines.
    if (a != b) __builtin_trap();
    return 0;
}
