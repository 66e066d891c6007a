#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "lib/digest.hpp"
#include "net/net.hpp"

namespace net {

namespace {

std::string os_error_text(int code) {
    char buf[256];
    std::string msg = ::strerror_r(code, buf, sizeof buf);
    return fmt::format("{} (os error {})", msg, code);
}

std::string ec_text(const std::error_code& ec) { return os_error_text(ec.value()); }

std::string lower_hex(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::filesystem::path part_path(const std::filesystem::path& dest) {
    auto p = dest;
    p += ".part";
    return p;
}

lib::Result<std::uint64_t> download_to_file(const std::string& url, const std::filesystem::path& dest,
                                            const DownloadOptions& opts) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (dest.has_parent_path()) {
        fs::create_directories(dest.parent_path(), ec);
        if (ec) return lib::fail(ec_text(ec));
    }
    const fs::path part = part_path(dest);
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) return lib::fail(os_error_text(errno));
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);

    struct Digest {
        lib::HashAlgo algo;
        std::string want;
        lib::Hasher h;
    };
    std::vector<Digest> digests;
    if (opts.sha1) digests.push_back({lib::HashAlgo::Sha1, lower_hex(*opts.sha1), lib::Hasher(lib::HashAlgo::Sha1)});
    if (opts.sha256)
        digests.push_back({lib::HashAlgo::Sha256, lower_hex(*opts.sha256), lib::Hasher(lib::HashAlgo::Sha256)});
    if (opts.sha512)
        digests.push_back({lib::HashAlgo::Sha512, lower_hex(*opts.sha512), lib::Hasher(lib::HashAlgo::Sha512)});

    std::uint64_t done = 0;
    std::uint64_t total = opts.size.value_or(0);
    bool refused_status = false;
    bool stopped_by_caller = false;
    std::optional<std::string> write_error;
    int status = 0;

    Request req;
    req.url = url;
    req.headers = opts.headers;
    if (opts.read_timeout) req.read_timeout = *opts.read_timeout;
    req.on_head = [&](const Response& r) {
        status = r.status;
        if (r.content_length) total = *r.content_length;
    };
    req.on_body = [&](std::string_view chunk) {
        if (opts.check_status && status >= 400 && status <= 599) {
            refused_status = true;  // an error page is not the file
            return false;
        }
        if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
            write_error = os_error_text(errno);
            return false;
        }
        for (auto& d : digests) d.h.update(chunk);
        done += chunk.size();
        if (opts.progress && !opts.progress(done, total)) {
            stopped_by_caller = true;
            return false;
        }
        return true;
    };

    auto resp = send(req);
    auto abandon = [&](std::string text) -> lib::Result<std::uint64_t> {
        if (f) std::fclose(f);
        f = nullptr;
        std::error_code rm;
        fs::remove(part, rm);
        return lib::fail(std::move(text));
    };

    if (write_error) return abandon(*write_error);
    if (stopped_by_caller) return abandon("cancelled");
    if (refused_status || (resp && opts.check_status)) {
        Response r;
        if (resp) {
            r = *resp;
        } else {
            r.status = status;
            r.url = url;
        }
        if (r.status == 0) r.status = status;
        if (auto s = check_status(r); !s) return abandon(s.error());
    }
    if (!resp) return abandon(resp.error());

    if (std::fflush(f) != 0 || std::ferror(f)) return abandon(os_error_text(errno));
    if (std::fclose(f) != 0) {
        f = nullptr;
        return abandon(os_error_text(errno));
    }
    f = nullptr;

    const std::string file_name = dest.filename().string();
    if (opts.size && *opts.size != done)
        return abandon(fmt::format("Downloaded file is damaged: {} (size mismatch)", file_name));
    for (auto& d : digests) {
        if (d.h.finish_hex() != d.want)
            return abandon(fmt::format("Downloaded file is damaged: {} ({} mismatch)", file_name, lib::algo_name(d.algo)));
    }
    fs::rename(part, dest, ec);
    if (ec) return abandon(ec_text(ec));
    return done;
}

}  // namespace net
