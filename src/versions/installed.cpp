// The record of a completed game-version install.
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "lib/diag.hpp"
#include "lib/digest.hpp"
#include "lib/json.hpp"
#include "lib/lasting.hpp"
#include "paths/durable.hpp"
#include "paths/files.hpp"
#include "paths/paths.hpp"
#include "versions/versions.hpp"

namespace versions {

namespace {

constexpr const char* kRecordName = ".morvex-installed.json";

fs::path version_folder(const lib::AppHandle& app, const std::string& id) { return paths::data_dir(app) / "versions" / id; }

std::optional<std::string> json_digest(const lib::AppHandle& app, const std::string& id) {
    auto h = lib::hash_file(lib::HashAlgo::Sha1, version_folder(app, id) / (id + ".json"));
    if (!h) return std::nullopt;
    return *h;
}

struct CheckSlot {
    std::mutex m;
    InstallCheck check;
};

CheckSlot& check_slot() {
    static lib::Lasting<CheckSlot> slot;
    return *slot;
}

// Installs this process has checked whose record is still being made durable (the sync of a
// fresh install takes a while): this process may rely on them already, another must not.
struct Pending {
    std::mutex m;
    std::map<fs::path, std::string> digest_of;  // record path -> version file digest
};

Pending& pending() {
    static lib::Lasting<Pending> p;
    return *p;
}

void drop_pending(const fs::path& record) {
    auto& p = pending();
    std::lock_guard l(p.m);
    p.digest_of.erase(record);
}

}  // namespace

void record_complete_install(const lib::AppHandle& app, const std::string& id) {
    auto digest = json_digest(app, id);
    if (!digest) return;
    lib::Json rec{{"versionFileSha1", *digest}};
    fs::path target = version_folder(app, id) / kRecordName;
    {
        auto& p = pending();
        std::lock_guard l(p.m);
        p.digest_of[target] = *digest;
    }
    // The files were written without syncs of their own: one sync of the file system makes them
    // durable before the record says they are there.
    auto part = paths::write_partial(target, rec.dump());
    lib::Status s = part ? paths::sync_then_commit({{*part, target}}) : lib::Status(lib::fail(part.error()));
    if (!s) lib::diag("[versions]", "could not record the install of {}: {}", id, s.error());
    drop_pending(target);
}

bool install_recorded(const lib::AppHandle& app, const std::string& id) {
    fs::path target = version_folder(app, id) / kRecordName;
    std::optional<std::string> checked;
    {
        auto& p = pending();
        std::lock_guard l(p.m);
        if (auto it = p.digest_of.find(target); it != p.digest_of.end()) checked = it->second;
    }
    if (checked) {
        auto digest = json_digest(app, id);
        if (digest && *digest == *checked) return true;
    }
    auto text = paths::read_file(target, paths::FileKind::document);
    if (!text) return false;
    try {
        auto rec = lib::Json::parse(*text);
        auto digest = json_digest(app, id);
        return digest && rec.is_object() && rec.value("versionFileSha1", "") == *digest;
    } catch (const std::exception&) {
        return false;
    }
}

void forget_complete_install(const lib::AppHandle& app, const std::string& id) {
    fs::path target = version_folder(app, id) / kRecordName;
    drop_pending(target);
    std::error_code ec;
    fs::remove(target, ec);
}

void set_install_check(InstallCheck check) {
    auto& slot = check_slot();
    std::lock_guard l(slot.m);
    slot.check = std::move(check);
}

bool install_complete(const lib::AppHandle& app, const std::string& id) {
    if (install_recorded(app, id)) return true;
    InstallCheck check;
    {
        auto& slot = check_slot();
        std::lock_guard l(slot.m);
        check = slot.check;
    }
    if (!check) return true;
    if (!check(app, id)) return false;
    record_complete_install(app, id);
    return true;
}

}  // namespace versions
