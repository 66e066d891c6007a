/*
 * Reports a share made by someone and ends a share this instance published. Stopping runs from the
 * instance's published record to the key stored for its code, then to a signed delete request, and
 * only after that request succeeds to the local clean-up. A failed lookup or request therefore
 * leaves both key and record in place, so the stop can be tried again.
 */
#include <chrono>

#include "share/publish/publish.hpp"

namespace share::publish {

lib::Status report_share_code(std::string_view code, std::string_view reason, const share::mod::ClientOptions& client) {
    auto canonical = share::mod::normalize_share_code(code);
    if (!canonical) return lib::fail("share:bad_code");
    return share::mod::report_share(client, *canonical, reason);
}

lib::Status stop_instance_share(const lib::AppHandle& app, std::string_view instance_id,
                                const share::mod::ClientOptions& client) {
    auto inst = share::mod::find_instance_for_share(app, instance_id);
    if (!inst) return lib::fail(inst.error());
    if (!inst->published) return lib::fail("share:not_published");
    const std::string code = inst->published->code;
    auto key = load_share_key(app, code);
    if (!key) return lib::fail("share:no_key");
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    // The signature covers the code together with this time, so the request below has to carry the
    // same `now`; a second clock reading could differ from what was signed.
    auto sig = sign_share_message(*key, kDeleteContextNul, delete_payload(code, now));
    if (auto s = share::mod::stop_share(client, code, now, share::mod::base64_encode(sig)); !s) return s;
    std::error_code ec;
    fs::remove(share_key_path(app, code), ec);  // a key that cannot be removed no longer opens anything
    auto cleared = share::mod::clear_published_share(app, instance_id);
    if (!cleared) return lib::fail(cleared.error());
    return {};
}

}  // namespace share::publish
