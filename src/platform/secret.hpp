#pragma once
// Protection of small secrets at rest (account tokens in launcher_profiles.json).
//
// A secret is sealed with AES-256-GCM under a per-user key. The key lives in the desktop's
// Secret Service (through libsecret) when a session bus answers with one; otherwise in a key file
// `token.key` (mode 0600) in the application-data folder. A start that reaches the service moves
// every key of the file into it, so keys made while it was away keep opening what they sealed. A sealed value is the text
// "mxsec2:", the sealing key's id, ":" and Base64 of nonce, cipher text and tag, so it can sit in
// a JSON string, be told apart from a clear value, and be kept as it is while its key is away.
//
// MORVEX_SECRET_BACKEND=file skips the Secret Service (headless machines, tests).
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace platform {

class SecretBox {
public:
    // The box for one application-data folder, shared by every caller in the process.
    static std::shared_ptr<SecretBox> for_folder(const std::filesystem::path& app_data);

    // Seals a clear value. Fails only when no key can be had (key file not writable).
    lib::Result<std::string> protect(std::string_view clear);
    // Opens a sealed value. Fails for a value sealed under another key or altered.
    lib::Result<std::string> unprotect(std::string_view sealed);

    static bool is_protected(std::string_view stored);

    // "secret-service" or "key-file": where the key was found or made.
    std::string backend();

    explicit SecretBox(std::filesystem::path app_data) : dir_(std::move(app_data)) {}

private:
    lib::Status ensure_key();
    std::filesystem::path dir_;
    std::mutex m_;
    std::optional<std::string> key_;  // 32 bytes, seals
    std::vector<std::string> known_;  // every key this start can reach, tried when opening
    std::string backend_;
};

}  // namespace platform
