#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "archive/archive.hpp"
#include "java/java.hpp"
#include "lib/diag.hpp"
#include "lib/fsfault.hpp"
#include "lib/digest.hpp"
#include "lib/lasting.hpp"
#include "lib/text.hpp"
#include "net/net.hpp"
#include "paths/files.hpp"
#include "paths/journal.hpp"
#include "paths/paths.hpp"

namespace java {

namespace {

std::string downloading_label(std::uint32_t major, std::uint64_t done, std::uint64_t total) {
    return fmt::format("Downloading Java {} ({} / {} MB)\u2026", major, done / 1000000, total / 1000000);
}

void emit_progress(const lib::AppHandle& app, std::uint32_t major, std::uint64_t done, std::uint64_t total,
                   std::string label) {
    JavaDownloadProgress p{major, done, total, std::move(label)};
    (void)app.emit("java:download:progress", lib::write(p));
}

// The host of an http(s) address, without user info and port.
std::string url_host(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme_end + 3);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        return lib::ascii_lower(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
    }
    return lib::ascii_lower(authority.substr(0, authority.find(':')));
}

// A runtime is code we will run: only over TLS. Plain http is accepted only from this machine
// itself, where nobody on the network can alter it.
bool secure_address(std::string_view url) {
    std::string lower = lib::ascii_lower(url.substr(0, 8));
    if (lower.starts_with("https://")) return true;
    if (!lower.starts_with("http://")) return false;
    std::string host = url_host(url);
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool is_hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

struct Package {
    std::string link;
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;
};

lib::Result<Package> read_release(const lib::Json& answer) {
    const lib::Json* pkg = nullptr;
    if (answer.is_array() && !answer.empty()) {
        const auto& first = answer.front();
        if (first.is_object()) {
            auto b = first.find("binary");
            if (b != first.end() && b->is_object()) {
                auto p = b->find("package");
                if (p != b->end() && p->is_object()) pkg = &*p;
            }
        }
    }
    Package out;
    if (!pkg) return lib::fail("No download URL in Adoptium response");
    auto link = pkg->find("link");
    if (link == pkg->end() || !link->is_string()) return lib::fail("No download URL in Adoptium response");
    out.link = link->get<std::string>();
    auto name = pkg->find("name");
    if (name == pkg->end() || !name->is_string()) return lib::fail("No filename in Adoptium response");
    out.name = name->get<std::string>();
    auto size = pkg->find("size");
    if (size != pkg->end() && size->is_number_unsigned()) out.size = size->get<std::uint64_t>();
    auto sum = pkg->find("checksum");
    if (sum == pkg->end() || !sum->is_string() || !is_hex64(sum->get<std::string>()))
        return lib::fail("No checksum in Adoptium response");
    out.sha256 = lib::ascii_lower(sum->get<std::string>());
    return out;
}

// Streams the package into the open file `fd` (closed when done), refusing an insecure final
// address or a failed status, and returns its SHA-256.
lib::Result<std::string> fetch_package(const lib::AppHandle& app, std::uint32_t major, const Package& pkg, int fd,
                                       std::uint64_t& downloaded) {
    lib::Hasher hasher(lib::HashAlgo::Sha256);
    std::optional<std::string> refused;
    std::optional<std::string> write_error;
    net::Response head;

    auto check_head = [&](const net::Response& r) -> std::optional<std::string> {
        if (!secure_address(r.url)) return fmt::format("Refusing insecure Java download address: {}", r.url);
        if (auto s = net::check_status(r); !s) return s.error();
        if (r.status < 200 || r.status > 299)
            return fmt::format("Unexpected HTTP status {} for url ({})", r.status, r.url);
        return std::nullopt;
    };

    net::Request req;
    req.url = pkg.link;
    req.on_head = [&](const net::Response& r) {
        head.status = r.status;
        head.reason = r.reason;
        head.url = r.url;
        refused = check_head(r);
    };
    req.on_body = [&](std::string_view chunk) {
        if (refused) return false;
        const char* p = chunk.data();
        std::size_t left = chunk.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                write_error = paths::os_error_text(errno);
                return false;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        hasher.update(chunk);
        downloaded += chunk.size();
        emit_progress(app, major, downloaded, pkg.size, downloading_label(major, downloaded, pkg.size));
        return true;
    };
    auto r = net::send(req);
    bool synced = ::fsync(fd) == 0;
    int close_rc = ::close(fd);
    if (refused) return lib::fail(*refused);
    if (write_error) return lib::fail(*write_error);
    if (!r) return lib::fail(r.error());
    // An empty body never reached on_body: judge the head here too.
    if (auto why = check_head(*r)) return lib::fail(*why);
    if (!synced || close_rc != 0) return lib::fail(paths::os_error_text(errno));
    return hasher.finish_hex();
}

lib::Status unpack(const fs::path& archive_file, const std::string& name, const fs::path& target) {
    if (name.ends_with(".zip")) return extract_java_zip(archive_file, target);
    std::string l = lib::ascii_lower(name);
    if (l.ends_with(".tar.gz") || l.ends_with(".tgz")) return extract_java_tar_gz(archive_file, target);
    return lib::fail(fmt::format("Unsupported Java package: {}", name));
}

std::atomic<std::uint64_t> g_stage_counter{0};

bool has_java_binary(const fs::path& runtime) {
    struct stat st {};
    return ::stat((runtime / "bin" / "java").c_str(), &st) == 0;
}

// Removes what an earlier install of `jdk` (empty: of any major) left in `runtimes` (its download,
// staging and set-aside folders), once no swap is in progress there and none was refused (what a
// refused one parked may be the working runtime): only the folders whose owner has ended (another
// process may be unpacking into its own right now).
void clear_ended_installs(const fs::path& runtimes, const std::string& jdk) {
    if (!paths::recover_journals(runtimes, {.roots = {runtimes}}) || paths::refused_journal_in(runtimes)) return;
    (void)paths::clear_stale_partials_below(runtimes, false);
    std::error_code ec;
    for (fs::directory_iterator it(runtimes, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().native();
        std::string name_jdk = jdk;
        if (name_jdk.empty()) {
            // ".jdk-<major>.<kind>-<tag>"
            if (!n.starts_with(".jdk-")) continue;
            const auto dot = n.find('.', 1);
            if (dot == std::string::npos) continue;
            name_jdk = n.substr(1, dot - 1);
            if (name_jdk.find_first_not_of("0123456789", 4) != std::string::npos || name_jdk.size() == 4) continue;
        }
        const std::string prefixes[] = {"." + name_jdk + ".staging-", "." + name_jdk + ".old-"};
        for (const auto& prefix : prefixes) {
            if (!n.starts_with(prefix)) continue;
            // "<pid>-<counter>" after the prefix; a name without it is an older build's leftover.
            std::string_view tag = std::string_view(n).substr(prefix.size());
            pid_t owner = static_cast<pid_t>(std::atol(std::string(tag.substr(0, tag.find('-'))).c_str()));
            if (owner > 0 && tag.find('-') != std::string_view::npos && !paths::owner_ended(it->path(), owner)) continue;
            std::error_code e;
            lib::fsfault::remove_tree(it->path(), e);
        }
    }
}

// Puts `fresh` in place of `live` by journaled renames: the working runtime is moved aside only
// once the new one is complete, and put back when the new one cannot take its place, also by the
// next start when the process dies between the two. One swap of a runtime at a time, also
// between processes: each moves the live folder aside, which another's swap must not do meanwhile.
lib::Status swap_in(const fs::path& fresh, const fs::path& live, const fs::path& aside) {
    // Held on the runtimes folder itself, which leaves no lock file beside the runtimes; where
    // the file system has no locks the swap goes ahead as before.
    int folder = ::open(live.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (folder >= 0 && ::flock(folder, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } one_at_a_time{folder};
    auto journal = paths::Journal::begin(live.parent_path(), paths::swap_plan(live.parent_path(), live, fresh, aside));
    if (!journal) return lib::fail(journal.error());
    if (auto s = journal->run(); !s) return s;
    return journal->commit();
}

lib::Result<std::string> install(const lib::AppHandle& app, std::uint32_t major) {
    fs::path runtimes = runtimes_dir(app);
    std::string jdk = "jdk-" + std::to_string(major);

    std::pair<std::string, std::string> query[] = {
        {"os", "linux"}, {"architecture", runtime_architecture()}, {"image_type", "jdk"}};
    std::string lookup = net::with_query(net::url("JAVA_RUNTIME", fmt::format("/v3/assets/latest/{}/hotspot", major)), query);
    auto resp = net::get_document(lookup);
    if (!resp) return lib::fail(resp.error());
    auto answer = net::json_body(*resp);
    if (!answer) return lib::fail(answer.error());
    auto pkg = read_release(*answer);
    if (!pkg) return lib::fail(pkg.error());
    if (!secure_address(pkg->link))
        return lib::fail(fmt::format("Refusing insecure Java download address: {}", pkg->link));

    std::error_code ec;
    fs::create_directories(runtimes, ec);
    if (ec) return lib::fail(paths::os_error_text(ec.value()));

    auto made = paths::make_partial_file(paths::partial_path(runtimes / (jdk + ".download.tmp")), 0644);
    if (!made) return lib::fail(made.error());
    const fs::path tmp = made->path;
    std::uint64_t downloaded = 0;
    auto digest = fetch_package(app, major, *pkg, made->fd, downloaded);
    if (!digest) {
        fs::remove(tmp, ec);
        return lib::fail(digest.error());
    }
    if (*digest != pkg->sha256) {
        fs::remove(tmp, ec);
        lib::diag("[java]", "runtime {} refused: checksum does not match", major);
        return lib::fail(fmt::format("Downloaded file is damaged: {} (sha256 mismatch)", pkg->name));
    }

    emit_progress(app, major, downloaded, pkg->size, fmt::format("Extracting Java {}\u2026", major));

    // Unpack beside the live runtime; leftovers of an interrupted earlier run go first.
    clear_ended_installs(runtimes, jdk);
    std::string tag = fmt::format("{}-{}", ::getpid(), ++g_stage_counter);
    fs::path stage = runtimes / ("." + jdk + ".staging-" + tag);
    fs::path aside = runtimes / ("." + jdk + ".old-" + tag);
    auto drop_stage = [&] {
        std::error_code e;
        lib::fsfault::remove_tree(stage, e);
    };
    std::string name = pkg->name;
    auto unpacked = app.runtime().run_blocking([tmp, name, stage]() -> lib::Status {
        auto held = paths::StagingFolder::make(stage);
        if (!held) return lib::fail(held.error());
        if (auto s = unpack(tmp, name, stage); !s) return s;
        return held->check();
    });
    if (!unpacked) {
        // A package that does not unpack is of no further use.
        drop_stage();
        fs::remove(tmp, ec);
        return lib::fail(unpacked.error());
    }
    fs::remove(tmp, ec);
    // The new runtime must run before it takes the place of the one that works.
    if (!has_java_binary(stage) || !probe_java_binary(stage / "bin" / "java")) {
        drop_stage();
        return lib::fail("Java binary not found after extraction");
    }
    if (auto s = swap_in(stage, runtimes / jdk, aside); !s) {
        drop_stage();
        return lib::fail(s.error());
    }
    auto exe = managed_java_path(major, runtimes);
    if (!exe) return lib::fail("Java binary not found after extraction");
    emit_progress(app, major, downloaded, pkg->size, fmt::format("Java {} installed.", major));
    return exe->string();
}

}  // namespace

void clear_ended_java_installs(const fs::path& runtimes) { clear_ended_installs(runtimes, std::string()); }

std::string runtime_architecture() {
#if defined(__x86_64__)
    return "x64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "arm";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    return "ppc64le";
#elif defined(__powerpc64__)
    return "ppc64";
#elif defined(__s390x__)
    return "s390x";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__i386__)
    return "x86";
#else
    return "x64";
#endif
}

lib::Result<std::string> download_java_runtime(const lib::AppHandle& app, std::uint32_t major) {
    // One download per runtime folder and major: a second caller waits for the first and takes
    // its outcome instead of writing into the same folder.
    static std::mutex m;
    static lib::Lasting<std::map<std::string, std::shared_future<lib::Result<std::string>>>> kept;
    auto& running = *kept;
    std::string key = (runtimes_dir(app) / ("jdk-" + std::to_string(major))).string();
    std::promise<lib::Result<std::string>> promise;
    {
        std::unique_lock lock(m);
        if (auto it = running.find(key); it != running.end()) {
            auto fut = it->second;
            lock.unlock();
            return fut.get();
        }
        running.emplace(key, promise.get_future().share());
    }
    lib::Result<std::string> out = lib::fail("cancelled");
    try {
        out = install(app, major);
    } catch (const std::exception& e) {
        out = lib::fail(e.what());
    }
    {
        std::lock_guard lock(m);
        running.erase(key);
    }
    promise.set_value(out);
    return out;
}

}  // namespace java
