// Desktop integration on Linux: the .desktop entry that makes morvex:// links and .mxpack files
// start the launcher, and the desktop's default handler for links and files.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "lib/child_env.hpp"
#include "lib/diag.hpp"
#include "lib/lasting.hpp"
#include "lib/text.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "platform/platform.hpp"

namespace platform {

namespace {

std::mutex opener_m;
lib::Lasting<std::string> opener_text("xdg-open");
std::string& opener = *opener_text;

fs::path data_home() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) return x;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".local" / "share";
}

// Quotes one Exec argument as the desktop entry format asks: inside double quotes, backslash
// before ", `, $ and \; a literal % is doubled.
std::string exec_quote(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') out.push_back('\\');
        if (ch == '%') out.push_back('%');
        out.push_back(ch);
    }
    out.push_back('"');
    // The entry's string type needs its own escaping of backslashes on top.
    std::string esc;
    for (char ch : out) {
        if (ch == '\\') esc += "\\\\";
        else esc.push_back(ch);
    }
    return esc;
}

// Writes `text` to `path` only when it differs; true when it was written. The file is ours:
// whatever stands in its place (a pipe, a device, a huge file) is replaced, never read past the cap.
lib::Result<bool> write_if_changed(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return lib::fail(fmt::format("{} (os error {})", ec.message(), ec.value()));
    if (auto now = paths::read_file(path, paths::FileKind::document); now && *now == text) return false;
    if (auto s = paths::write_atomic(path, text); !s) return lib::fail(s.error());
    return true;
}

// Starts a program with an argument list (no shell) and reaps it in the background.
lib::Status spawn_detached(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), lib::child_environment().data());
    if (rc != 0) return lib::fail(fmt::format("{} (os error {})", std::strerror(rc), rc));
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace

std::string desktop_entry_text(const fs::path& exe) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Morvex Launcher\n"
        "Comment=Morvex Minecraft Launcher\n"
        "Exec={} %u\n"
        "Terminal=false\n"
        "Categories=Game;\n"
        "MimeType=x-scheme-handler/morvex;{};\n"
        "StartupNotify=true\n"
        "StartupWMClass={}\n",
        exec_quote(exe.string()), kPackMimeType, lib::kIdentifier);
}

lib::Status register_desktop_integration(const fs::path& exe) {
    fs::path apps = data_home() / "applications";
    std::string entry_name = std::string(lib::kIdentifier) + ".desktop";
    auto wrote_entry = write_if_changed(apps / entry_name, desktop_entry_text(exe));
    if (!wrote_entry) return lib::fail(wrote_entry.error());

    std::string mime_xml = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"{}\">\n"
        "    <comment>Morvex instance pack</comment>\n"
        "    <glob pattern=\"*.mxpack\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n",
        kPackMimeType);
    fs::path mime_dir = data_home() / "mime";
    auto wrote_mime = write_if_changed(mime_dir / "packages" / (std::string(lib::kIdentifier) + ".xml"), mime_xml);
    if (!wrote_mime) return lib::fail(wrote_mime.error());

    // The default handler for the scheme and the pack type, in the user's mimeapps.list.
    const char* cfg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    fs::path config = cfg && *cfg ? fs::path(cfg) : fs::path(home ? home : "/") / ".config";
    fs::path mimeapps = config / "mimeapps.list";
    // The user's own file: one that does not read as a text file (a pipe, a device, too large)
    // is left as it is.
    std::string text;
    std::optional<std::string> unreadable;
    std::error_code ec;
    if (fs::symlink_status(mimeapps, ec).type() != fs::file_type::not_found) {
        auto now = paths::read_file(mimeapps, paths::FileKind::document);
        if (now) text = std::move(*now);
        else unreadable = now.error();
    }
    std::string updated = text;
    for (std::string key : {std::string("x-scheme-handler/morvex"), std::string(kPackMimeType)}) {
        if (unreadable) break;
        std::string line = key + "=" + entry_name;
        if (updated.find("\n" + line + "\n") != std::string::npos || updated.starts_with(line + "\n")) continue;
        auto sect = updated.find("[Default Applications]\n");
        if (sect == std::string::npos) {
            if (!updated.empty() && updated.back() != '\n') updated.push_back('\n');
            updated += "[Default Applications]\n" + line + "\n";
        } else {
            // Drop an older choice for the key, then add ours right under the section head.
            std::stringstream in(updated);
            std::string out, l;
            while (std::getline(in, l))
                if (!l.starts_with(key + "=")) out += l + "\n";
            updated = out;
            sect = updated.find("[Default Applications]\n");
            updated.insert(sect + std::string_view("[Default Applications]\n").size(), line + "\n");
        }
    }
    if (updated != text) {
        auto w = write_if_changed(mimeapps, updated);
        if (!w) return lib::fail(w.error());
    }

    // Refreshing the caches is best effort: the tools may be missing.
    if (*wrote_entry && ::access("/usr/bin/update-desktop-database", X_OK) == 0)
        (void)spawn_detached({"update-desktop-database", "-q", apps.string()});
    if (*wrote_mime && ::access("/usr/bin/update-mime-database", X_OK) == 0)
        (void)spawn_detached({"update-mime-database", mime_dir.string()});
    if (unreadable) return lib::fail(fmt::format("{}: {}", mimeapps.string(), *unreadable));
    return {};
}

bool is_openable_url(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    auto scheme = lib::ascii_lower(url.substr(0, colon));
    if (scheme == "mailto") return colon + 1 < url.size();
    if (scheme == "http" || scheme == "https") return url.substr(colon).starts_with("://") && url.size() > colon + 3;
    return false;
}

lib::Status open_url(std::string_view url) {
    if (!is_openable_url(url)) return lib::fail(fmt::format("Not allowed to open this address: {}", url));
    for (unsigned char ch : url)
        if (ch < 0x20 || ch == 0x7f) return lib::fail(fmt::format("Not allowed to open this address: {}", url));
    std::string prog;
    {
        std::lock_guard lock(opener_m);
        prog = opener;
    }
    return spawn_detached({prog, std::string(url)});
}

lib::Status open_path(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return lib::fail("No such file or directory (os error 2)");
    std::string prog;
    {
        std::lock_guard lock(opener_m);
        prog = opener;
    }
    // An absolute path can never be taken for an option of the opener.
    return spawn_detached({prog, fs::absolute(path).string()});
}

void set_opener_for_tests(std::string program) {
    std::lock_guard lock(opener_m);
    opener = std::move(program);
}

}  // namespace platform
