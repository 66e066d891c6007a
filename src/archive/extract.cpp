// Safe extraction. Every name is checked before anything is written; links are created after all
// files and folders, so no file can be written through a link the archive made, and each link is
// resolved on disk afterwards to prove it stays inside the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "archive/archive.hpp"
#include "archive/tar_source.hpp"
#include "archive/util.hpp"
#include "paths/files.hpp"

namespace archive {

namespace fs = std::filesystem;

// Builds the path segment by segment rather than cleaning up the given text, so the result is
// relative and holds no "..". For example "./a//b/" gives "a/b", while "a/../b" is refused even
// though it would end up inside the target.
lib::Result<fs::path> safe_relative_path(std::string_view name) {
    auto refuse = [&] { return lib::fail(fmt::format("Unsafe path in archive: {}", name)); };
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return refuse();
    if (name.starts_with("/")) return refuse();
    // A drive letter ("C:...") names a place outside the target on the system the archive came from.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return refuse();
    fs::path out;
    std::size_t i = 0;
    // The bound includes name.size() so that an empty name or a final "/" still yields one last,
    // empty segment, which is dropped; i then moves past the end and the loop stops.
    while (i <= name.size()) {
        std::size_t j = name.find('/', i);
        if (j == std::string_view::npos) j = name.size();
        std::string_view seg = name.substr(i, j - i);
        if (seg == "..") return refuse();
        if (!seg.empty() && seg != ".") out /= std::string(seg);
        i = j + 1;
    }
    return out;
}

namespace {

// The name with "." and empty segments dropped, "/" kept at the end of folders.
std::string normalized_name(std::string_view name, const fs::path& rel) {
    // The path has already lost the final "/", so it is put back from the original name:
    // "./jdk/bin/" becomes "jdk/bin/". A name such as "./" has no segments left and stays empty.
    std::string s = rel.generic_string();
    if (!s.empty() && name.ends_with("/")) s += '/';
    return s;
}

// Resolves `p` (inside `root`) on disk, following links, and tells whether it stays inside.
// Missing parts are taken as written. Only links are followed; ".." after a link goes to the
// parent of where the link really points.
bool stays_inside(const fs::path& root, const fs::path& rel, int depth = 0) {
    if (depth > 40) return false;
    std::vector<std::string> cur;  // components below root
    std::vector<std::string> todo;
    for (const auto& c : rel) todo.push_back(c.string());
    std::reverse(todo.begin(), todo.end());
    int hops = 0;
    while (!todo.empty()) {
        std::string c = todo.back();
        todo.pop_back();
        if (c.empty() || c == "." || c == "/") continue;
        if (c == "..") {
            // Going up from the root itself is an escape. Take d/e/up -> "../.." and d/e/x ->
            // "up/../y": by its text x is d/e/y, but on disk up leads to the root, cur is empty,
            // and the next ".." is caught here.
            if (cur.empty()) return false;
            cur.pop_back();
            continue;
        }
        fs::path here = root;
        for (const auto& x : cur) here /= x;
        here /= c;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(here, ec))) {
            if (++hops > 40) return false;
            fs::path target = fs::read_symlink(here, ec);
            if (ec || target.is_absolute()) return false;
            std::vector<std::string> parts;
            for (const auto& t : target) parts.push_back(t.string());
            // Pushed in reverse so the target's first component is taken next, ahead of what
            // remained after the link. The link's own name never enters cur, so the target is read
            // relative to the folder that holds the link.
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
            continue;
        }
        cur.push_back(c);
    }
    return true;
}

// Holds the state of one extraction, shared by the ZIP and tar loops: the entry and byte counts
// run across all entries, and symlinks are only collected until finish. Callers run begin first,
// pass each name through place before using the path it returns, and call finish last, without
// which no symlink is made.
class Extractor {
public:
    Extractor(const fs::path& dest, const ExtractOptions& opts) : dest_(dest), opts_(opts) {}

    lib::Status begin() {
        std::error_code ec;
        fs::create_directories(dest_, ec);
        if (ec) return lib::fail(os_error_text(ec));
        return {};
    }

    // Where an entry goes; nullopt when it is skipped. Fails for unsafe names and too many entries.
    lib::Result<std::optional<fs::path>> place(std::string_view name) {
        // Counted before the filter and the prefix, so skipped entries use up the limit too.
        if (++entries_ > opts_.max_entries) return lib::fail("Archive has too many entries");
        auto rel = safe_relative_path(name);
        if (!rel) return lib::fail(rel.error());
        std::string norm = normalized_name(name, *rel);
        // The filter sees the normalized name with the prefix still on it, so a filter used
        // together with strip_prefix has to match the full name.
        if (opts_.filter && !opts_.filter(norm)) return std::optional<fs::path>{};
        if (!opts_.strip_prefix.empty()) {
            // With the prefix "jdk/", the entry "jdk/bin/java" goes on as "bin/java"; "jdk/"
            // itself has nothing left after the prefix and is skipped, as is everything outside
            // it.
            if (!norm.starts_with(opts_.strip_prefix) || norm.size() == opts_.strip_prefix.size())
                return std::optional<fs::path>{};
            auto sub = safe_relative_path(std::string_view(norm).substr(opts_.strip_prefix.size()));
            if (!sub) return lib::fail(sub.error());
            rel = std::move(sub);
        }
        if (rel->empty()) return std::optional<fs::path>{};
        return std::optional<fs::path>(*rel);
    }

    lib::Status make_dir(const fs::path& rel) {
        std::error_code ec;
        fs::create_directories(dest_ / rel, ec);
        if (ec) return lib::fail(os_error_text(ec));
        return {};
    }

    // Writes one file from a producer that calls the given writer with each piece.
    lib::Status write_file(const fs::path& rel, std::uint32_t mode,
                           const std::function<lib::Status(const std::function<bool(std::string_view)>&)>& produce) {
        fs::path p = dest_ / rel;
        std::error_code ec;
        fs::create_directories(p.parent_path(), ec);
        if (ec) return lib::fail(os_error_text(ec));
        // Keep permission bits (executables stay executable), never set-id or sticky bits.
        mode_t m = mode & 0777 ? static_cast<mode_t>(mode & 0777) : 0644;
        // O_NOFOLLOW makes the open fail when the file name itself is already a symlink. The mode
        // given here is cut by the umask and ignored for a file that exists, which is why chmod
        // sets it again once the content is complete.
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, m);
        if (fd < 0) return lib::fail(os_error_text(errno));
        std::optional<std::string> werr;
        bool over = false;
        auto s = produce([&](std::string_view chunk) {
            // Counts the bytes really produced, over all files so far, and does so before writing:
            // the piece that would cross the limit never reaches the disk.
            written_ += chunk.size();
            if (written_ > opts_.max_total_bytes) {
                over = true;
                return false;
            }
            const char* d = chunk.data();
            std::size_t left = chunk.size();
            while (left) {
                // A write may take only part of the piece, so the loop moves on by what was
                // accepted and repeats a call that a signal interrupted.
                ssize_t n = ::write(fd, d, left);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    werr = os_error_text(errno);
                    return false;
                }
                if (n == 0) {
                    werr = os_error_text(EIO);
                    return false;
                }
                d += n;
                left -= static_cast<std::size_t>(n);
            }
            if (opts_.progress && !opts_.progress(written_)) return false;
            return true;
        });
        // Some file systems report a failed write only at close, so its result counts, but not
        // over an earlier failure.
        if (::close(fd) != 0 && s && !werr && !over) werr = os_error_text(errno);
        // Stopping the producer makes it report a failure of its own, so the real cause is looked
        // at first: the size limit, then the write error, and only then the producer's status,
        // which covers bad data and a stop asked for by progress.
        if (over) return lib::fail("Archive expands beyond the size limit");
        if (werr) return lib::fail(*werr);
        if (!s) return s;
        ::chmod(p.c_str(), m);
        return {};
    }

    // Checks a symlink and queues it; nothing is created on disk until finish.
    lib::Status add_symlink(const fs::path& rel, std::string target, std::string_view name) {
        fs::path t(target);
        auto refuse = [&] { return lib::fail(fmt::format("Unsafe link in archive: {} -> {}", name, target)); };
        if (target.empty() || t.is_absolute() || target.find('\\') != std::string::npos) return refuse();
        // First a check by the names alone; the check on disk follows once all links exist.
        fs::path joined = (rel.parent_path() / t).lexically_normal();
        // The target is read from the link's own folder: bin/java -> "../lib/java" becomes
        // "lib/java" and passes, while bin/java -> "../../x" becomes "../x" and is refused.
        if (!joined.empty() && *joined.begin() == "..") return refuse();
        links_.push_back({rel, std::move(target), std::string(name)});
        return {};
    }

    // Hard links are made at once, not queued, so the file they name must have been extracted
    // earlier. Their target is a name within the archive, not a path relative to the link, and
    // goes through the same prefix stripping as entry names.
    lib::Status add_hardlink(const fs::path& rel, std::string_view target_name, std::string_view name) {
        auto trel = place_target(target_name);
        if (!trel) return lib::fail(fmt::format("Unsafe link in archive: {} -> {}", name, target_name));
        fs::path src = dest_ / *trel, p = dest_ / rel;
        std::error_code ec;
        // symlink_status does not follow links, so only a real file is accepted as the source. A
        // target that the filter left out is refused here too, unless the folder already held such
        // a file.
        if (!fs::is_regular_file(fs::symlink_status(src, ec)))
            return lib::fail(fmt::format("Unsafe link in archive: {} -> {}", name, target_name));
        fs::create_directories(p.parent_path(), ec);
        if (ec) return lib::fail(os_error_text(ec));
        // link() fails when the name exists, so an earlier file of that name goes first.
        fs::remove(p, ec);
        // Where the file system refuses a hard link, a copy gives the same content, though the two
        // files are then independent.
        if (::link(src.c_str(), p.c_str()) != 0) {
            fs::copy_file(src, p, fs::copy_options::overwrite_existing, ec);
            if (ec) return lib::fail(os_error_text(ec));
        }
        return {};
    }

    // Creates all queued symlinks first and only then resolves each one, because where a link
    // leads can depend on another that comes later in the archive.
    lib::Status finish() {
        std::vector<fs::path> made;
        for (const auto& l : links_) {
            fs::path p = dest_ / l.rel;
            std::error_code ec;
            fs::create_directories(p.parent_path(), ec);
            if (ec) return lib::fail(os_error_text(ec));
            auto st = fs::symlink_status(p, ec);
            if (fs::is_directory(st)) return lib::fail(fmt::format("Unsafe link in archive: {} -> {}", l.name, l.target));
            // is_symlink is asked as well as exists so that the intent covers a dangling link. A
            // file or an earlier link of the same name is replaced; a folder was refused just
            // above.
            if (fs::exists(st) || fs::is_symlink(st)) fs::remove(p, ec);
            fs::create_symlink(l.target, p, ec);
            if (ec) return lib::fail(os_error_text(ec));
            made.push_back(p);
        }
        for (const auto& l : links_) {
            if (!stays_inside(dest_, l.rel)) {
                // One escaping link may be reached through others: remove them all.
                std::error_code ec;
                for (const auto& p : made) fs::remove(p, ec);
                return lib::fail(fmt::format("Unsafe link in archive: {} -> {}", l.name, l.target));
            }
        }
        return {};
    }

    // Sums the sizes an archive states for its entries, for an early refusal only; write_file
    // enforces the limit on the real bytes.
    void count_declared(std::uint64_t n) { declared_ += n; }
    bool declared_too_big() const { return declared_ > opts_.max_total_bytes; }

private:
    // Maps a hard link's target to its place below the target folder. Unlike place, it neither
    // counts an entry nor asks the filter, and a target outside the prefix is a failure instead of
    // a skip. The caller replaces its short error texts with its own message.
    lib::Result<fs::path> place_target(std::string_view name) {
        auto rel = safe_relative_path(name);
        if (!rel) return lib::fail(rel.error());
        std::string norm = rel->generic_string();
        if (!opts_.strip_prefix.empty()) {
            if (!norm.starts_with(opts_.strip_prefix)) return lib::fail("outside");
            auto sub = safe_relative_path(std::string_view(norm).substr(opts_.strip_prefix.size()));
            if (!sub) return lib::fail(sub.error());
            return *sub;
        }
        if (rel->empty()) return lib::fail("empty");
        return *rel;
    }

    struct Link {
        fs::path rel;
        std::string target;
        std::string name;
    };
    fs::path dest_;
    // A reference, not a copy: the caller's options must outlive the extractor.
    const ExtractOptions& opts_;
    std::uint64_t entries_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t declared_ = 0;
    std::vector<Link> links_;
};

}  // namespace

lib::Status refuse_link_entry(const ZipEntry& e) {
    if (e.is_symlink()) return lib::fail(fmt::format("The archive entry {} is a link.", e.name));
    return {};
}

lib::Status extract_zip(const fs::path& zip, const fs::path& dest, const ExtractOptions& opts) {
    auto zr = ZipReader::open(zip);
    if (!zr) return lib::fail(zr.error());
    const auto& entries = zr->entries();
    if (entries.size() > opts.max_entries) return lib::fail("Archive has too many entries");
    Extractor x(dest, opts);
    // Refuse what announces itself as too large before writing anything.
    for (const auto& e : entries) x.count_declared(e.size);
    // The sum covers every entry, including those the filter or prefix would skip, so a small
    // selection from a huge archive can be refused as well.
    if (x.declared_too_big()) return lib::fail("Archive expands beyond the size limit");
    if (auto s = x.begin(); !s) return s;
    for (const auto& e : entries) {
        auto where = x.place(e.name);
        if (!where) return lib::fail(where.error());
        if (!*where) continue;
        const fs::path& rel = **where;
        if (e.is_dir()) {
            if (auto s = x.make_dir(rel); !s) return s;
        } else if (e.is_symlink()) {
            // A ZIP stores a symlink's target as the entry's content; the cap keeps an oversized
            // one from being read into memory.
            auto target = zr->read(e, 4096);
            if (!target) return lib::fail(target.error());
            if (auto s = x.add_symlink(rel, *target, e.name); !s) return s;
        } else {
            auto s = x.write_file(rel, e.unix_mode, [&](const std::function<bool(std::string_view)>& w) {
                return zr->read_to(e, w);
            });
            if (!s) return s;
        }
    }
    return x.finish();
}

lib::Status extract_tar_gz(const fs::path& tgz, const fs::path& dest, const ExtractOptions& opts) {
    if (auto file = paths::open_regular(tgz); !file) return lib::fail(file.error());
    tarsrc::Reader tr;
    if (!tr.open(tgz.c_str())) return lib::fail(tr.error());
    Extractor x(dest, opts);
    if (auto s = x.begin(); !s) return s;
    tarsrc::Entry e;
    // A tar stream lists nothing up front, so unlike for a ZIP both limits are met only along the
    // way, and files extracted before a failure stay.
    for (;;) {
        int r = tr.next(e);
        if (r == 0) break;
        if (r < 0) return lib::fail(tr.error());
        std::string name = e.name;
        // Folders get their final "/" even when the tar omits it, so filter and prefix see the
        // same form of name as for a ZIP.
        if (e.type == tarsrc::Entry::Dir && !name.ends_with("/")) name += '/';
        auto where = x.place(name);
        if (!where) return lib::fail(where.error());
        if (!*where) continue;
        const fs::path& rel = **where;
        lib::Status s;
        switch (e.type) {
            case tarsrc::Entry::Hardlink: s = x.add_hardlink(rel, e.link, name); break;
            case tarsrc::Entry::Dir: s = x.make_dir(rel); break;
            case tarsrc::Entry::Symlink: s = x.add_symlink(rel, e.link, name); break;
            case tarsrc::Entry::File:
                s = x.write_file(rel, e.perm, [&](const std::function<bool(std::string_view)>& w) -> lib::Status {
                    bool stopped = false;
                    // The reader's result alone does not tell a stop by the writer from damaged
                    // data, so the flag records the stop. Inside write_file a size or write error
                    // still takes precedence over this "cancelled".
                    bool ok = tr.read([&](std::string_view chunk) {
                        if (!w(chunk)) {
                            stopped = true;
                            return false;
                        }
                        return true;
                    });
                    if (stopped) return lib::fail("cancelled");
                    if (!ok) return lib::fail(tr.error());
                    return {};
                });
                break;
            case tarsrc::Entry::Other: break;  // devices, pipes and sockets are never created
        }
        if (!s) return s;
    }
    return x.finish();
}

}  // namespace archive
