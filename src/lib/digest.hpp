#pragma once
// Message digests (OpenSSL), as lower-case hex. Files are read in large pieces.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace lib {

enum class HashAlgo { Sha1, Sha256, Sha512, Md5 };

// "sha1", "sha256", "sha512", "md5".
std::string_view algo_name(HashAlgo a);

// An incremental digest.
class Hasher {
public:
    explicit Hasher(HashAlgo a);
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    ~Hasher();

    void update(std::string_view data);
    void update(const void* data, std::size_t n);
    // The raw digest; the hasher is spent afterwards.
    std::string finish_raw();
    std::string finish_hex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string to_hex(std::string_view bytes);

std::string hash_hex(HashAlgo a, std::string_view data);
std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string sha512_hex(std::string_view data);
std::string md5_hex(std::string_view data);

// The digest of a file's content; the system error text when it cannot be opened or read.
// `stop`, asked between pieces, ends the reading with "cancelled".
Result<std::string> hash_file(HashAlgo a, const std::filesystem::path& path, const std::function<bool()>& stop = {});

}  // namespace lib
