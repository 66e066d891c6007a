// The decoding of a command's arguments from the page's JSON text into the request records,
// as every `cmd_` call goes through it.
#include "fuzz/fuzz.hpp"
#include "records/records.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/json.hpp"

namespace {

struct NoEvents : lib::EventSink {
    lib::Status emit(std::string_view, const lib::Json&) override { return {}; }
};

const lib::AppHandle& app() {
    static lib::AppHandle a(lib::Roots{fuzz::scratch() / "app", fuzz::scratch() / "home"}, std::make_shared<NoEvents>());
    return a;
}

// A value read from the arguments, written by its codec and read again, is the same value.
template <class T>
void decode(const lib::Call& call, std::string_view key) {
    auto v = call.arg<T>(key);
    (void)call.opt<T>(key);
    if constexpr (requires(const T& x) { x == x; }) {
        if (!v) return;
        auto again = lib::Codec<T>::read(lib::Codec<T>::write(*v));
        if (!again || !(*again == *v)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto args = lib::parse_text(fuzz::view(data, size));
    if (!args || !args->is_object()) return 0;
    lib::Call call("cmd_fuzz", std::move(*args), app());
    decode<records::Instance>(call, "instance");
    decode<records::CreateInstanceRequest>(call, "request");
    decode<records::LaunchOptions>(call, "options");
    decode<records::JavaSettings>(call, "javaSettings");
    decode<records::GameWindow>(call, "window");
    decode<records::AuthResult>(call, "auth");
    decode<records::QuickPlay>(call, "quickPlay");
    decode<records::ModPreset>(call, "preset");
    decode<records::LinkRequest>(call, "link");
    decode<records::InstalledMod>(call, "mod");
    decode<records::ModLoader>(call, "loader");
    decode<std::string>(call, "id");
    decode<std::vector<std::string>>(call, "names");
    decode<std::uint32_t>(call, "size");
    decode<std::uint64_t>(call, "bytes");
    decode<bool>(call, "enabled");
    return 0;
}
