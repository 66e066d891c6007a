/*
 * Works out the four details a share can carry and how a new version's details meet the user's
 * own. A manifest becomes Details with its heap fitted to this machine, an instance becomes
 * Details as it stands, and the merge picks field by field between them using the last received
 * details as the base.
 */
#include <unistd.h>

#include <algorithm>

#include "share/mod/mod.hpp"

namespace share::mod {

namespace {

// Installed physical memory; 0 when the system does not say.
std::uint64_t installed_memory_bytes() {
    // sysconf gives -1 for a value it cannot tell. Both factors are widened before the product, so
    // 4194304 pages of 4096 bytes give 16 GiB without overflow.
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

lib::Json java_json(const records::JavaSettings& j) {
    lib::Json o = lib::Json::object();
    o["javaPath"] = j.javaPath ? lib::Json(*j.javaPath) : lib::Json(nullptr);
    o["minMemoryMb"] = j.minMemoryMb;
    o["maxMemoryMb"] = j.maxMemoryMb;
    o["extraJvmArgs"] = j.extraJvmArgs;
    return o;
}

}  // namespace

lib::Json details_json(const Details& d) {
    lib::Json o = lib::Json::object();
    o["name"] = d.name;
    o["icon"] = d.icon ? lib::Json(*d.icon) : lib::Json(nullptr);
    o["notes"] = d.notes ? lib::Json(*d.notes) : lib::Json(nullptr);
    o["java"] = d.java ? java_json(*d.java) : lib::Json(nullptr);
    return o;
}

// Takes the smaller of the shared heap and three quarters of installed memory, then applies the
// floor. With 8 GiB installed the cap is 8192 * 3 / 4 = 6144, so 8000 becomes 6144 and 4096 stays.
// Unknown memory (0) makes the cap 0 and gives 1024.
std::uint32_t shared_memory_bound(std::uint32_t shared_mb, std::uint64_t installed_bytes) {
    std::uint64_t installed_mb = installed_bytes / 1'048'576;
    std::uint64_t cap = std::min<std::uint64_t>(installed_mb * 3 / 4, 4'294'967'295ull);
    std::uint64_t bound = std::min<std::uint64_t>(shared_mb, cap);
    // Never below 1 GiB, even where that is more than the machine can spare.
    return bound < 1025 ? 1024 : static_cast<std::uint32_t>(bound);
}

Details instance_settings_from_manifest(const Manifest& m, std::uint64_t installed_bytes) {
    Details d{m.name, m.icon, m.description, std::nullopt};
    if (m.java) {
        records::JavaSettings j;
        j.javaPath.reset();
        // The bound below is at least 1024, so this minimum cannot exceed the maximum.
        j.minMemoryMb = 512;
        j.maxMemoryMb = shared_memory_bound(m.java->maxMemoryMb, installed_bytes);
        j.extraJvmArgs = m.java->flags;
        d.java = std::move(j);
    }
    return d;
}

Details instance_settings_from_manifest(const Manifest& m) {
    return instance_settings_from_manifest(m, installed_memory_bytes());
}

Details details_from_instance(const records::Instance& inst) {
    return Details{inst.name, inst.icon, inst.notes, inst.javaSettings};
}

Details base_share_details(const std::optional<Details>& received, const records::Instance& inst) {
    if (received) return *received;
    // With no notes or Java settings in this base, whatever the instance has there counts as the
    // user's and survives the merge.
    return Details{inst.share ? inst.share->name : inst.name, inst.icon, std::nullopt, std::nullopt};
}

// An icon the user removed differs from the base too, so it stays removed. Java settings are
// compared as one value: a single changed flag keeps the user's whole set.
Details merge_share_details(Details current, Details base, Details fresh) {
    Details out;
    out.name = current.name != base.name ? std::move(current.name) : std::move(fresh.name);
    out.icon = current.icon != base.icon ? std::move(current.icon) : std::move(fresh.icon);
    out.notes = current.notes != base.notes ? std::move(current.notes) : std::move(fresh.notes);
    out.java = current.java != base.java ? std::move(current.java) : std::move(fresh.java);
    return out;
}

}  // namespace share::mod
