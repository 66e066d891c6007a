// Forge and NeoForge: the installer from the loader's Maven repository, verified, then either run
// headless in a staging folder (current installers) or unpacked (older installers).
#include <atomic>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "archive/archive.hpp"
#include "records/names.hpp"
#include "records/records.hpp"
#include "launcher/launcher.hpp"
#include "launcher/process.hpp"
#include "lib/digest.hpp"
#include "net/net.hpp"
#include "paths/paths.hpp"

namespace launcher {

// Returns a copy of the first matching entry, or nothing as soon as a level of the document is
// missing or has the wrong type. The colon closing each prefix keeps out artifacts whose names
// merely begin alike, such as net.minecraftforge:forgespi.
std::optional<Json> find_forge_library(const Json& profile) {
    if (!profile.is_object()) return std::nullopt;
    auto vi = profile.find("versionInfo");
    if (vi == profile.end() || !vi->is_object()) return std::nullopt;
    auto libs = vi->find("libraries");
    if (libs == vi->end() || !libs->is_array()) return std::nullopt;
    for (const auto& e : *libs) {
        if (!e.is_object()) continue;
        auto name = e.find("name");
        if (name == e.end() || !name->is_string()) continue;
        const auto& text = name->get_ref<const std::string&>();
        if (text.starts_with("net.minecraftforge:forge:") || text.starts_with("net.minecraftforge:minecraftforge:"))
            return e;
    }
    return std::nullopt;
}

namespace {

// The names of one loader build, worked out once so that download, cache, staging and the
// installed version folder agree.
struct Flavour {
    std::string label;          // "Forge", "NeoForge"
    std::string version_id;     // what the installer writes into versions/
    std::string installer_url;  // on the loader's Maven
    std::string cache_name;     // in installer-cache/
};

// Forge 47.2.0 on 1.20.1 gives the version id 1.20.1-forge-47.2.0 and the cache name
// forge-1.20.1-47.2.0-installer.jar; NeoForge 21.1.5 gives neoforge-21.1.5, without the game
// version. Whatever is not Forge is treated as NeoForge, so call it for these two loaders only.
// `version_id` has to equal the folder the installer creates, because run_installer looks for
// exactly that name.
Flavour flavour_of(const records::Instance& inst, const std::string& v) {
    const std::string& mc = inst.minecraftVersion;
    if (inst.loader == records::ModLoader::Forge)
        return {"Forge", fmt::format("{}-forge-{}", mc, v),
                net::url("FORGE_MAVEN", fmt::format("/net/minecraftforge/forge/{0}-{1}/forge-{0}-{1}-installer.jar", mc, v)),
                fmt::format("forge-{}-{}-installer.jar", mc, v)};
    return {"NeoForge", fmt::format("neoforge-{}", v),
            net::url("NEOFORGE_MAVEN", fmt::format("/releases/net/neoforged/neoforge/{0}/neoforge-{0}-installer.jar", v)),
            fmt::format("neoforge-{}-installer.jar", v)};
}

// Tells apart staging folders of installs running at the same time in this process; the pid in the
// folder name does so between processes.
std::atomic<unsigned> g_stage_counter{0};

// The published digest is fetched first even when the installer is already cached, so a cached
// copy still needs the digest to be reachable. A cached file with another digest is not used, and
// the download goes to the same path.
Result<fs::path> fetch_installer(const lib::AppHandle& app, const Flavour& f, const CancelCheck& cancelled) {
    fs::path dest = paths::data_dir(app) / "installer-cache" / f.cache_name;
    // The installer runs code on this machine: it is used only when it matches the published digest.
    auto sha1 = maven_sha1(f.installer_url);
    if (!sha1) return lib::fail(sha1.error());
    std::error_code ec;
    if (fs::is_regular_file(dest, ec)) {
        auto have = lib::hash_file(lib::HashAlgo::Sha1, dest);
        if (have && *have == *sha1) return dest;
    }
    auto url = checked_download_url(f.installer_url);
    if (!url) return lib::fail(url.error());
    net::DownloadOptions o;
    o.sha1 = *sha1;
    // `cancelled` is captured by reference, which holds because the options are used only by the
    // download call in this function.
    if (cancelled) o.progress = [&](std::uint64_t, std::uint64_t) { return !cancelled(); };
    auto r = net::download_to_file(*url, dest, o);
    if (!r) return lib::fail(r.error());
    return dest;
}

Status write_bytes(const fs::path& target, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return lib::fail(paths::os_error_text(ec.value()));
    return paths::write_atomic(target, bytes);
}

// Older installers carry the Forge jar and the version file themselves.
Result<LoaderInstall> unpack_old_installer(const lib::AppHandle& app, const records::Instance& inst, const Flavour& f,
                                           const archive::ZipReader& zip, const Json& profile) {
    // The lookups on this const document need their keys to exist; install_forge_like has checked
    // for `install` and `filePath` before calling.
    const Json& install = profile["install"];
    std::string file_path = install["filePath"].is_string() ? install["filePath"].get<std::string>() : "";
    const auto* entry = zip.find(file_path);
    auto lib_entry = find_forge_library(profile);
    if (!entry || !lib_entry || !profile.contains("versionInfo") || !profile["versionInfo"].is_object())
        return lib::fail(fmt::format("The {} installer is damaged", f.label));
    // find_forge_library returns only entries whose name is text, so this needs no check of its
    // own.
    std::string name = (*lib_entry)["name"].get<std::string>();
    auto rel = maven_path(name);
    if (!rel) return lib::fail(rel.error());
    auto data = zip.read(*entry, 1ull << 30);
    if (!data) return lib::fail(data.error());
    fs::path data_dir = paths::data_dir(app);
    if (auto s = write_bytes(data_dir / "libraries" / *rel, *data); !s) return lib::fail(s.error());

    Json vi = profile["versionInfo"];
    // The id has to match the folder and file name used below, whatever the installer's own
    // document says. `inheritsFrom` and `jar` are only filled in when absent, so values the
    // installer gives are kept.
    vi["id"] = f.version_id;
    if (!vi.contains("inheritsFrom")) vi["inheritsFrom"] = inst.minecraftVersion;
    if (!vi.contains("jar")) vi["jar"] = inst.minecraftVersion;
    // The unpacked jar is checked like any download at every launch.
    if (vi.contains("libraries") && vi["libraries"].is_array()) {
        for (auto& l : vi["libraries"]) {
            // Finds the entry picked by find_forge_library again, this time in the copy that will
            // be written, and gives it the path, digest and size of the jar just unpacked.
            if (!l.is_object() || l.value("name", "") != name) continue;
            l["downloads"] = Json{{"artifact", {{"path", *rel}, {"sha1", lib::sha1_hex(*data)}, {"size", data->size()}, {"url", ""}}}};
            break;
        }
    }
    // Written last on purpose: install_forge_like takes this file as proof of a finished install,
    // so a failure while writing the jar must return before it exists.
    fs::path file = data_dir / "versions" / f.version_id / (f.version_id + ".json");
    if (auto s = write_bytes(file, lib::pretty(vi)); !s) return lib::fail(s.error());
    return LoaderInstall{f.version_id, std::nullopt};
}

// Moves every file of `from` into `to`, replacing what is there.
Status merge_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // An installer that produced no such folder is no error; there is just nothing to move.
    if (!fs::exists(from, ec)) return {};
    // An error while walking ends the loop and is reported by the check after it. Folders are not
    // moved themselves: they are created at the destination as the files in them need them.
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        fs::path rel = fs::relative(it->path(), from, ec);
        fs::path dst = to / rel;
        fs::create_directories(dst.parent_path(), ec);
        fs::rename(it->path(), dst, ec);
        // A rename can fail where a copy works, for example between two filesystems. The copied
        // source stays behind in the staging folder and goes when that is removed.
        if (ec) {
            ec.clear();
            fs::copy_file(it->path(), dst, fs::copy_options::overwrite_existing, ec);
            if (ec) return lib::fail(paths::os_error_text(ec.value()));
        }
    }
    if (ec) return lib::fail(paths::os_error_text(ec.value()));
    return {};
}

// Lets the installer work in a staging folder and moves its results into the data folder only
// after it has succeeded. The game's own version files must already be there, since they are
// linked or copied into the stage first. `java` is the executable used to run the installer.
Result<LoaderInstall> run_installer(const lib::AppHandle& app, const records::Instance& inst, const Flavour& f,
                                    const fs::path& installer, const std::string& java,
                                    const std::function<void(const std::string&)>& log, const CancelCheck& cancelled) {
    fs::path data_dir = paths::data_dir(app);
    const std::string& mc = inst.minecraftVersion;
    // The installer edits launcher_profiles.json in its target: it gets a stub of its own, never
    // the launcher's document.
    fs::path stage = data_dir / "temp" / fmt::format("{}-install-{}-{}", f.cache_name, ::getpid(), ++g_stage_counter);
    std::error_code ec;
    // Clears what an earlier process with the same pid and counter may have left behind.
    fs::remove_all(stage, ec);
    fs::create_directories(stage / "versions" / mc, ec);
    if (ec) return lib::fail(paths::os_error_text(ec.value()));
    // Removes the stage on each return from here on, whether success, failure or cancel. The error
    // code overload keeps the destructor from throwing on a filesystem error.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code e;
            fs::remove_all(p, e);
        }
    } cleanup{stage};
    if (auto s = paths::write_atomic(stage / "launcher_profiles.json", "{\"profiles\":{}}"); !s) return lib::fail(s.error());
    for (const char* ext : {".json", ".jar"}) {
        fs::path src = data_dir / "versions" / mc / (mc + ext);
        fs::path dst = stage / "versions" / mc / (mc + ext);
        // For 1.20.1 this puts 1.20.1.json and 1.20.1.jar under versions/1.20.1 of the stage. A
        // link saves copying the jar; where links fail, a copy is tried, and a missing source then
        // fails the install.
        fs::create_hard_link(src, dst, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(src, dst, ec);
            if (ec) return lib::fail(paths::os_error_text(ec.value()));
        }
    }
    if (cancelled && cancelled()) return lib::fail("cancelled");

    log(fmt::format("[Morvex] Running the {} installer...", f.label));
    // The stage is the install target and also the working directory, so files the installer
    // writes by relative path are cleaned up with it.
    auto started = proc::spawn({java, "-jar", installer.string(), "--installClient", stage.string()}, stage);
    if (!started) return lib::fail(started.error());
    // Each stream gets a thread and a parser of its own. Reading both at once matters: if one pipe
    // filled up unread, the installer would block and never exit. `log` is called from both
    // threads. `fd` is captured by value because it is a parameter of a lambda that has returned
    // by the time the thread reads it.
    auto pump = [&](int fd) {
        return std::thread([&, fd] {
            ConsoleParser parser;
            auto send = [&](const std::vector<std::string>& lines) {
                for (const auto& l : lines) log(fmt::format("[Morvex] {} installer: {}", f.label, l));
            };
            proc::pump(fd, [&](std::string_view chunk) { send(parser.feed(chunk)); });
            send(parser.finish());
        });
    };
    std::thread out = pump(started->out_fd), err = pump(started->err_fd);
    // A stop kills the installer at once; the staging folder goes with `cleanup`.
    int code = proc::wait_exit_or_kill(started->pid, [&] { return cancelled && cancelled(); });
    // The threads use `log`, `f` and `pump`'s captures by reference, so they have to end before
    // this function returns; destroying an unjoined std::thread would also terminate the program.
    out.join();
    err.join();
    // Asked before the exit code, because a killed installer yields 137 (128 + 9 for SIGKILL) and
    // would otherwise be reported as a failed install.
    if (cancelled && cancelled()) return lib::fail("cancelled");
    if (code != 0) return lib::fail(fmt::format("The {} installer failed (exit code {}).", f.label, code));
    fs::path made = stage / "versions" / f.version_id;
    // Exit code 0 alone is not enough: the version file must exist under the expected id.
    if (!fs::is_regular_file(made / (f.version_id + ".json"), ec))
        return lib::fail(fmt::format("The {} installer did not install {}.", f.label, f.version_id));
    // Libraries go first and the version folder last, since the version file there makes later
    // launches skip the installer.
    if (auto s = merge_tree(stage / "libraries", data_dir / "libraries"); !s) return lib::fail(s.error());
    fs::path target = data_dir / "versions" / f.version_id;
    // A folder cannot be renamed onto one that has content, so remains of an earlier attempt are
    // removed first.
    fs::remove_all(target, ec);
    fs::create_directories(target.parent_path(), ec);
    fs::rename(made, target, ec);
    if (ec) return lib::fail(paths::os_error_text(ec.value()));
    return LoaderInstall{f.version_id, std::nullopt};
}

}  // namespace

// Returns the reason for refusing, or nothing when the request is fine. Forge and NeoForge need a
// chosen version; other loaders may leave it empty, as meta_profile then picks one. A version that
// is given must be a valid simple name for whichever loader.
std::optional<std::string> loader_request_refusal(const records::Instance& inst) {
    const bool forge_like = inst.loader == records::ModLoader::Forge || inst.loader == records::ModLoader::Neoforge;
    if (forge_like && (!inst.loaderVersion || inst.loaderVersion->empty()))
        return fmt::format("No {} version chosen.", inst.loader == records::ModLoader::Forge ? "Forge" : "NeoForge");
    if (inst.loaderVersion && !inst.loaderVersion->empty() && !records::is_valid_simple_name(*inst.loaderVersion))
        return fmt::format("Invalid loader version: {}", *inst.loaderVersion);
    return std::nullopt;
}

Result<LoaderInstall> install_forge_like(const lib::AppHandle& app, const records::Instance& inst,
                                         const std::string& java, const std::function<void(const std::string&)>& log,
                                         const CancelCheck& cancelled) {
    // Also makes the dereference of `loaderVersion` on the next line valid, since a missing
    // version is refused here for both loaders.
    if (auto refused = loader_request_refusal(inst)) return lib::fail(*refused);
    Flavour f = flavour_of(inst, *inst.loaderVersion);
    // The Forge id contains the game version too, which loader_request_refusal does not look at.
    if (!records::is_valid_simple_name(f.version_id)) return lib::fail(fmt::format("Invalid version id: {}", f.version_id));
    std::error_code ec;
    // Installed before: launched as it is (also offline).
    if (fs::is_regular_file(paths::data_dir(app) / "versions" / f.version_id / (f.version_id + ".json"), ec))
        return LoaderInstall{f.version_id, std::nullopt};

    auto installer = fetch_installer(app, f, cancelled);
    if (!installer) return lib::fail(installer.error());
    auto zip = archive::ZipReader::open(*installer);
    if (!zip) return lib::fail(zip.error());
    auto text = zip->read("install_profile.json", 16u << 20);
    if (!text) return lib::fail(fmt::format("The {} installer is damaged", f.label));
    Json profile;
    try {
        profile = Json::parse(*text);
    } catch (const std::exception&) {
        return lib::fail(fmt::format("The {} installer is damaged", f.label));
    }
    // An `install` object with a `filePath` marks the older kind, which names the jar it carries
    // and is unpacked without running Java. Profiles without it go to run_installer.
    if (profile.is_object() && profile.contains("install") && profile["install"].is_object() &&
        profile["install"].contains("filePath"))
        return unpack_old_installer(app, inst, f, *zip, profile);
    return run_installer(app, inst, f, *installer, java, log, cancelled);
}

}  // namespace launcher
