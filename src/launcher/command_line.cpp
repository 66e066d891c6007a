// The game's command line: JVM argument splitting, placeholders, quick play and the argv itself.
#include <fmt/format.h>

#include "records/names.hpp"
#include "launcher/launcher.hpp"
#include "lib/app.hpp"
#include "lib/text.hpp"

namespace launcher {

namespace {

// Works on whole code points, so the cut never lands inside a multi-byte character. Text made only
// of spaces moves start up to end and gives an empty string.
std::string trim_unicode(std::string_view s) {
    std::size_t start = 0, end = s.size();
    // Leading.
    while (start < end) {
        std::size_t j = start;
        if (!lib::is_unicode_space(lib::next_code_point(s, j))) break;
        start = j;
    }
    // Trailing: walk forward remembering the end of the last non-space code point.
    std::size_t i = start, last = start;
    while (i < end) {
        char32_t c = lib::next_code_point(s, i);
        if (!lib::is_unicode_space(c)) last = i;
    }
    return std::string(s.substr(start, last - start));
}

// A missing key, a value that is not a string and a non-object all give an empty string, so
// callers cannot tell absent from empty.
std::string str_of(const Json& j, std::string_view key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// One pass from left to right, never looking again at text already written. An unknown name stays
// as it was: with classpath set to a.jar, "${classpath}:${x}" becomes "a.jar:${x}". A "${" without
// a closing brace ends the loop, and the rest is copied unchanged.
std::string substitute(std::string_view text, const std::map<std::string, std::string, std::less<>>& values) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto open = text.find("${", i);
        if (open == std::string_view::npos) break;
        auto close = text.find('}', open + 2);
        if (close == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        auto name = text.substr(open + 2, close - open - 2);
        if (auto it = values.find(name); it != values.end())
            out += it->second;
        else
            out.append(text.substr(open, close - open + 1));
        i = close + 1;
    }
    out.append(text.substr(i));
    return out;
}

// Decided by the version's own argument list, not by its number: some game entry must hold the
// flag inside an array value. The entry's rules are not evaluated here.
bool supports_quick_play(const Json& version) {
    auto a = version.find("arguments");
    if (a == version.end() || !a->is_object()) return false;
    auto g = a->find("game");
    if (g == a->end() || !g->is_array()) return false;
    for (const auto& e : *g) {
        if (!e.is_object()) continue;
        auto v = e.find("value");
        if (v == e.end() || !v->is_array()) continue;
        for (const auto& s : *v)
            if (s.is_string() && s.get<std::string>() == "--quickPlaySingleplayer") return true;
    }
    return false;
}

namespace {

// Tells build_command whether the version places the window size itself. Only the presence of the
// feature key counts, not the value the rule asks for.
bool has_resolution_rule(const Json& version) {
    auto a = version.find("arguments");
    if (a == version.end() || !a->is_object() || !a->contains("game")) return false;
    for (const auto& e : (*a)["game"]) {
        if (!e.is_object() || !e.contains("rules") || !e["rules"].is_array()) continue;
        for (const auto& r : e["rules"])
            if (r.is_object() && r.contains("features") && r["features"].is_object() &&
                r["features"].contains("has_custom_resolution"))
                return true;
    }
    return false;
}

// String entries pass; object entries pass their value(s) when their rules allow.
void collect(const Json& list, const RuleEnv& env, std::vector<std::string>& out) {
    // An absent list reaches this as a null Json and adds nothing.
    if (!list.is_array()) return;
    for (const auto& e : list) {
        if (e.is_string()) {
            out.push_back(e.get<std::string>());
        } else if (e.is_object()) {
            // The rules are judged against env as it is now, so every feature must be set before
            // collect runs.
            if (!rules_allow(e.value("rules", Json()), env)) continue;
            auto v = e.find("value");
            if (v == e.end()) continue;
            if (v->is_string())
                out.push_back(v->get<std::string>());
            else if (v->is_array())
                for (const auto& s : *v)
                    if (s.is_string()) out.push_back(s.get<std::string>());
        }
    }
}

std::string no_dashes(std::string s) {
    std::erase(s, '-');
    return s;
}

// At most five digits keeps v at 99999 or below, so the sum cannot overflow before the range
// check. "65535" passes and "65536" does not.
bool is_port(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v <= 65535;
}

}  // namespace

// The result acts in three ways: features switch on rule-guarded entries of the version, values
// fill their placeholders, and legacy_tail holds ready arguments for versions without those
// entries. With no quick play all three stay empty.
Result<QuickPlayArgs> quick_play_args(const std::optional<records::QuickPlay>& quick_play, bool supported) {
    QuickPlayArgs out;
    if (!quick_play) return out;
    std::string target = trim_unicode(quick_play->target);
    const std::string& kind = quick_play->kind;
    if (kind == "singleplayer") {
        // The target is checked as a file name before version support is considered, so a bad name
        // is the error reported even for an old version.
        if (auto s = records::validate_file_name(target); !s) return lib::fail(s.error());
        if (!supported) return lib::fail("Launching straight into a world needs Minecraft 1.20 or newer.");
        out.features["is_quick_play_singleplayer"] = true;
        out.values["quickPlaySingleplayer"] = target;
    } else if (kind == "multiplayer") {
        if (target.empty()) return lib::fail("No server address given.");
        if (supported) {
            out.features["is_quick_play_multiplayer"] = true;
            out.values["quickPlayMultiplayer"] = target;
        } else {
            // Only a valid number after the last colon is split off. "host:25570" gives host and
            // 25570, while "host" and "host:abc" are kept whole with port 25565.
            std::string host = target, port = "25565";
            if (auto c = target.rfind(':'); c != std::string::npos && is_port(target.substr(c + 1))) {
                host = target.substr(0, c);
                port = target.substr(c + 1);
            }
            out.legacy_tail = {"--server", host, "--port", port};
        }
    } else {
        return lib::fail(fmt::format("Unknown quick play kind: {}", kind));
    }
    return out;
}

// Works in a fixed order: features and values first, then the raw argument lists filtered by those
// features, then substitution into argv. Everything for the JVM has to stand before the main
// class, because java passes whatever follows it to the game.
Result<std::vector<std::string>> build_command(const ResolvedVersion& v, const GameFiles& files,
                                               const CommandInputs& in, const RuleEnv& base_env) {
    const Json& j = v.json;
    RuleEnv env = base_env;
    // Set on the copy, so it overrides whatever base_env holds for this feature while the caller's
    // environment stays unchanged.
    env.features["is_demo_user"] = false;
    auto quick_play = quick_play_args(in.quick_play, supports_quick_play(j));
    if (!quick_play) return lib::fail(quick_play.error());
    std::map<std::string, std::string, std::less<>> values = std::move(quick_play->values);
    for (const auto& [name, on] : quick_play->features) env.features[name] = on;
    const std::vector<std::string>& legacy_tail = quick_play->legacy_tail;

    // One given dimension is enough; the other takes its default. A height of 720 alone gives 854
    // by 720. These two values exist only when sized is true.
    bool sized = in.window && (in.window->width || in.window->height);
    if (sized) {
        env.features["has_custom_resolution"] = true;
        values["resolution_width"] = std::to_string(in.window->width.value_or(854));
        values["resolution_height"] = std::to_string(in.window->height.value_or(480));
    }

    std::string cp;
    for (const auto& p : files.class_path) {
        // The separator must agree with the classpath_separator value below, which versions may
        // use to build a path of their own.
        if (!cp.empty()) cp += ":";
        cp += p.string();
    }
    // An empty token or "0" marks an offline account, which changes user_type only; the token
    // itself is still passed on as it is.
    bool offline = in.auth.accessToken.empty() || in.auth.accessToken == "0";
    values["auth_player_name"] = in.auth.username;
    values["version_name"] = v.id;
    values["game_directory"] = in.game_dir.string();
    values["assets_root"] = files.assets_root.string();
    values["assets_index_name"] = files.assets_index_name;
    values["auth_uuid"] = no_dashes(in.auth.uuid);
    values["auth_access_token"] = in.auth.accessToken;
    values["auth_session"] = fmt::format("token:{}:{}", in.auth.accessToken, no_dashes(in.auth.uuid));
    values["user_type"] = offline ? "legacy" : "msa";
    values["user_properties"] = "{}";
    values["version_type"] = str_of(j, "type");
    values["game_assets"] = files.game_assets.string();
    values["auth_xuid"] = "0";
    values["clientid"] = "";
    values["quickPlayPath"] = (in.game_dir / "quickPlay" / "log.json").string();
    values["natives_directory"] = files.natives_dir.string();
    values["launcher_name"] = std::string(lib::kProductName);
    values["launcher_version"] = std::string(lib::kVersion);
    values["classpath"] = cp;
    values["classpath_separator"] = ":";
    values["library_directory"] = files.libraries_dir.string();

    std::vector<std::string> jvm_raw, game_raw;
    bool modern = j.contains("arguments") && j["arguments"].is_object();
    if (modern) {
        collect(j["arguments"].value("jvm", Json()), env, jvm_raw);
        collect(j["arguments"].value("game", Json()), env, game_raw);
    }
    // Versions without an arguments object, or whose JVM entries were all filtered out, would
    // otherwise start with no class path and no natives folder.
    if (!modern || jvm_raw.empty()) jvm_raw = {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"};
    // When present, this string replaces the game list collected above. It is split before
    // placeholders are filled, so a game directory containing spaces stays one argument. Repeated
    // spaces yield no empty arguments: "a  b" gives a and b.
    if (auto legacy = str_of(j, "minecraftArguments"); !legacy.empty()) {
        game_raw.clear();
        std::size_t i = 0;
        while (i < legacy.size()) {
            auto sp = legacy.find(' ', i);
            if (sp == std::string::npos) sp = legacy.size();
            if (sp > i) game_raw.push_back(legacy.substr(i, sp - i));
            i = sp + 1;
        }
    }

    std::vector<std::string> argv;
    argv.push_back(in.java);
    argv.push_back(fmt::format("-Xms{}M", in.java_settings.minMemoryMb));
    argv.push_back(fmt::format("-Xmx{}M", in.java_settings.maxMemoryMb));
    for (const auto& e : in.java_settings.extraJvmArgs)
        for (auto& a : records::split_jvm_arguments(e)) argv.push_back(std::move(a));
    // Placeholders are replaced once per argument: a value holding "${...}" stays as it is.
    for (const auto& a : jvm_raw) argv.push_back(substitute(a, values));
    // The log argument is filled from a map of its own that knows only "path", so other
    // placeholders in it stay as written. It is added only when the config file is known too.
    if (files.log_argument && files.log_config)
        argv.push_back(substitute(*files.log_argument, {{"path", files.log_config->string()}}));
    argv.push_back(str_of(j, "mainClass"));
    for (const auto& a : game_raw) argv.push_back(substitute(a, values));
    // A version with its own resolution rule already received the size through its placeholders;
    // adding it here as well would pass it twice.
    if (sized && !has_resolution_rule(j)) {
        argv.insert(argv.end(), {"--width", values["resolution_width"], "--height", values["resolution_height"]});
    }
    if (in.window && in.window->fullscreen) argv.push_back("--fullscreen");
    // Empty except for a multiplayer quick play on a version without quick play support.
    argv.insert(argv.end(), legacy_tail.begin(), legacy_tail.end());
    return argv;
}

// Tokens under eight characters are left alone: masking the offline token "0" would blank every
// zero in the line. After a replacement the search resumes behind the eight asterisks, so it never
// matches the mask itself and always ends.
std::string mask_token(std::string line, std::string_view token) {
    if (token.size() < 8) return line;
    std::size_t p = 0;
    while ((p = line.find(token, p)) != std::string::npos) {
        line.replace(p, token.size(), "********");
        p += 8;
    }
    return line;
}

// Hides secrets in two ways: the token wherever it occurs inside an argument, and the whole
// argument after a token or session flag. The second also covers short tokens, so "--accessToken
// 0" reads "--accessToken ********". Arguments are joined by plain spaces without quoting, so the
// text is for reading and cannot be split back reliably.
std::string masked_command_text(const std::vector<std::string>& argv, std::string_view token) {
    std::string out;
    bool hide_next = false;
    for (const auto& a : argv) {
        if (!out.empty()) out += ' ';
        if (hide_next) {
            out += "********";
            hide_next = false;
        } else {
            out += mask_token(a, token);
        }
        if (a == "--accessToken" || a == "--session") hide_next = true;
    }
    return out;
}

// ---- Java fit ---------------------------------------------------------------------------------

std::uint32_t required_java_major(const Json& version) {
    // An absent, negative or non-integer majorVersion counts as not stated and falls back to 8.
    auto jv = version.find("javaVersion");
    if (jv != version.end() && jv->is_object()) {
        auto m = jv->find("majorVersion");
        if (m != jv->end() && m->is_number_unsigned()) return m->get<std::uint32_t>();
    }
    return 8;
}

// Below 17 only the exact major fits, so 17 is refused for a game that needs 8. From 17 on a newer
// one will do: 21 fits a need of 17, but 17 does not fit a need of 21.
bool java_fits(std::uint32_t have, std::uint32_t need) { return have == need || (need >= 17 && have >= need); }

}  // namespace launcher
