/*
 * Computes OpenSSL digests of memory or of a regular file and returns them as lower-case hex. The
 * one-shot helpers and hash_file share the same path: a Hasher is set up for the algorithm, fed by
 * update, and finished once. File trouble and cancellation come back as failed results, while a
 * digest that cannot be set up throws.
 */
#include "lib/digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace lib {

namespace {

const EVP_MD* md_of(HashAlgo a) {
    switch (a) {
        case HashAlgo::Sha1: return EVP_sha1();
        case HashAlgo::Sha256: return EVP_sha256();
        case HashAlgo::Sha512: return EVP_sha512();
        case HashAlgo::Md5: return EVP_md5();
    }
    return EVP_sha1();
}

std::string os_error_text(int code) {
    char buf[256];
    // Takes the text from the returned pointer, as the GNU strerror_r may return a string of its
    // own and leave buf untouched.
    std::string msg = ::strerror_r(code, buf, sizeof buf);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    return fmt::format("{} (os error {})", msg, code);
}

}  // namespace

std::string_view algo_name(HashAlgo a) {
    switch (a) {
        case HashAlgo::Sha1: return "sha1";
        case HashAlgo::Sha256: return "sha256";
        case HashAlgo::Sha512: return "sha512";
        case HashAlgo::Md5: return "md5";
    }
    return "sha1";
}

struct Hasher::Impl {
    EVP_MD_CTX* ctx = nullptr;
    // Freeing a null context does nothing, so this also holds when the constructor throws because
    // no context could be made.
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(HashAlgo a) : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    // Only an allocation failure can make these fail.
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, md_of(a), nullptr) != 1)
        throw std::runtime_error("digest set-up failed");
}
// Defaulted here and not in the header, because unique_ptr needs the complete Impl to destroy it.
// A moved-from Hasher has no Impl and can only be assigned to or destroyed.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(const void* data, std::size_t n) {
    if (n) EVP_DigestUpdate(impl_->ctx, data, n);
}
void Hasher::update(std::string_view data) { update(data.data(), data.size()); }

std::string Hasher::finish_raw() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(impl_->ctx, out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}
std::string Hasher::finish_hex() { return to_hex(finish_raw()); }

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast a byte from 0x80 up could be negative and index before the table. 0xAF
        // gives "af".
        auto b = static_cast<unsigned char>(bytes[i]);
        s[2 * i] = digits[b >> 4];
        s[2 * i + 1] = digits[b & 15];
    }
    return s;
}

std::string hash_hex(HashAlgo a, std::string_view data) {
    Hasher h(a);
    h.update(data);
    return h.finish_hex();
}
std::string sha1_hex(std::string_view data) { return hash_hex(HashAlgo::Sha1, data); }
std::string sha256_hex(std::string_view data) { return hash_hex(HashAlgo::Sha256, data); }
std::string sha512_hex(std::string_view data) { return hash_hex(HashAlgo::Sha512, data); }
std::string md5_hex(std::string_view data) { return hash_hex(HashAlgo::Md5, data); }

Result<std::string> hash_file(HashAlgo a, const std::filesystem::path& path, const std::function<bool()>& stop) {
    // The rule of paths::open_regular, which this layer is below: a pipe is never waited on and
    // a device never read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(os_error_text(errno));
    struct stat st {};
    // Tested on the open descriptor, not the path, so the file checked is the file read. A
    // directory gets the system's own text for EISDIR.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : 0;
        ::close(fd);
        return fail(e ? os_error_text(e) : std::string("Not a regular file"));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // 1 MiB pieces: large enough that the system-call cost vanishes against the digest work.
    constexpr std::size_t kPiece = 1 << 20;
    std::vector<char> buf(kPiece);
    Hasher h(a);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            // A signal interrupted the read before any data came; nothing is lost by trying again.
            if (errno == EINTR) continue;
            // Saved first, since close may overwrite errno.
            int e = errno;
            ::close(fd);
            return fail(os_error_text(e));
        }
        if (n == 0) break;
        // Asked after each piece that is read and before it is hashed, so an empty file is never
        // cancelled.
        if (stop && stop()) {
            ::close(fd);
            return fail("cancelled");
        }
        h.update(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return h.finish_hex();
}

}  // namespace lib
