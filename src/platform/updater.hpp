#pragma once
// The self-updater: one manifest address, packages signed with minisign (Ed25519), verified with the
// configured public key before anything is written, installed by atomically replacing the program
// file. An unverified package is never installed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace platform {

struct UpdaterConfig {
    std::string manifest_url;   // the one endpoint; no fallback
    std::string pubkey;         // minisign public key text, base64 encoded (as in the configuration)
    std::filesystem::path target;  // the program file to replace
    std::string platform_key = "linux-x86_64";
};

// The manifest address from the endpoint table, the public key from MORVEX_UPDATE_PUBKEY (else the
// built-in one) and the running program as target.
UpdaterConfig default_updater_config();

struct UpdateInfo {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    std::string url;
    std::string signature;  // base64 of the minisign signature file
};

// None when the manifest's version is not newer than `current_version` (or the service answers 204).
lib::Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& cfg, std::string_view current_version);

// Verifies `data` against a minisign signature (the signature file's text, or that text in base64)
// and a public key (the key file's text, or that text in base64, or the bare key line). Both the
// signature and the trusted comment's global signature must hold.
lib::Status verify_minisign(std::string_view data, std::string_view signature, std::string_view pubkey);

struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk)> chunk;
    std::function<void()> finished;
};

// Downloads the package, verifies it, and replaces `cfg.target` with it.
lib::Status download_and_install(const UpdaterConfig& cfg, const UpdateInfo& update, const DownloadProgress& progress);

// Replaces `target` with `bytes` (same folder, mode kept, flushed, renamed over). Fails with a clear
// text when the program file or its folder cannot be written.
lib::Status replace_program_file(const std::filesystem::path& target, std::string_view bytes);

// Semantic version comparison ("v" prefix allowed; pre-release sorts before its release).
int compare_versions(std::string_view a, std::string_view b);

}  // namespace platform
