// Version JSON: the merge of a child over its parent, rules, the command line built from the merged
// document, library names as Maven paths, and the library paths storage clean-up keeps.
#include "fuzz/fuzz.hpp"
#include "launcher/launcher.hpp"
#include "lib/json.hpp"
#include "records/names.hpp"
#include "storage/storage.hpp"

namespace {

// The value may be of any JSON type, as it comes straight from the input, so anything but an array
// is passed over and a malformed entry is skipped without ending the loop.
void visit_names(const lib::Json& libs) {
    if (!libs.is_array()) return;
    for (const auto& l : libs) {
        if (!l.is_object()) continue;
        if (auto n = l.find("name"); n != l.end() && n->is_string()) {
            auto name = n->get<std::string>();
            auto path = launcher::maven_path(name);
            // A Maven path that answered is safe to join below the libraries folder.
            if (path && !launcher::is_safe_relative(*path)) __builtin_trap();
            (void)launcher::library_key(name);
        }
        if (auto r = l.find("rules"); r != l.end()) (void)launcher::rules_allow(*r, launcher::RuleEnv{});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // With a separator the first part is the parent and the second the child; without one the
    // single part is the child, which back() finds in both cases. A further separator stays inside
    // the child's text.
    auto parts = fuzz::split(fuzz::view(data, size), 2);
    auto child = lib::parse_lenient(parts.back());
    if (!child) return 0;
    lib::Json merged = *child;
    if (parts.size() == 2) {
        auto parent = lib::parse_lenient(parts[0]);
        // A parent that doesn't parse ends the run, so the calls below see either the child alone
        // or a real merge.
        if (!parent) return 0;
        merged = launcher::merge_version_json(*parent, *child);
    }
    if (merged.is_object()) visit_names(merged.value("libraries", lib::Json()));
    (void)storage::collect_version_library_paths(merged);
    (void)launcher::supports_quick_play(merged);
    (void)launcher::required_java_major(merged);

    // Everything from here on is fixed except the merged document, so a failure in building the
    // command depends on the input bytes alone.
    launcher::RuleEnv env;
    env.os_arch = "x86_64";
    env.os_version = "6.1.0";
    env.features["has_custom_resolution"] = true;
    launcher::ResolvedVersion v{"fuzz", "1.21.1", merged};
    launcher::GameFiles files;
    files.data_dir = "/data";
    files.client_jar = "/data/versions/fuzz/fuzz.jar";
    files.class_path = {"/data/libraries/a.jar", files.client_jar};
    files.natives_dir = "/data/natives";
    files.libraries_dir = "/data/libraries";
    files.assets_root = "/data/assets";
    files.assets_index_name = "17";
    files.game_assets = "/data/assets";
    files.log_config = "/data/assets/log_configs/client-1.12.xml";
    files.log_argument = "-Dlog4j.configurationFile=${path}";
    launcher::CommandInputs in;
    in.java = "/usr/bin/java";
    // The quoted argument holds a space, so the splitter meets quoting as well as a plain flag.
    in.java_settings.extraJvmArgs = records::split_jvm_arguments("-XX:+UseG1GC \"-Dx=a b\"");
    in.auth = {"Player", "069a79f444e94726a5befca90e38aaf5", "token-0123456789abcdef", ""};
    in.window = records::GameWindow{854, 480, false};
    in.quick_play = records::QuickPlay{"singleplayer", "New World"};
    in.game_dir = "/data/instances/a/minecraft";
    if (auto argv = launcher::build_command(v, files, in, env)) {
        // The document decides where the token lands among the arguments, alone or inside a longer
        // one, so the whole masked text is searched for it.
        auto text = launcher::masked_command_text(*argv, in.auth.accessToken);
        if (text.find(in.auth.accessToken) != std::string::npos) __builtin_trap();
    }
    return 0;
}
