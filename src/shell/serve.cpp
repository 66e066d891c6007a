// Serving the page from the embedded table and local files from the asset scope.
#include <libsoup/soup.h>

#include "paths/paths.hpp"
#include "shell/config.hpp"

#include "shell/gtk_shell.hpp"

namespace shell::gtk {

// Answers a request with bytes held in memory. The string moves to the heap and the GBytes owns
// it: its free function deletes the string once the last reference is gone, which may be well
// after this returns, as the stream keeps a reference of its own.
void finish_with_bytes(WebKitURISchemeRequest* req, std::string bytes, std::string_view type,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
    auto* holder = new std::string(std::move(bytes));
    GBytes* gb = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(gb)));
    webkit_uri_scheme_response_set_content_type(resp, std::string(type).c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers replace what set_content_type said, so the type goes in here too.
    soup_message_headers_append(h, "Content-Type", std::string(type).c_str());
    for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
    // The response takes over the headers here, so they are not released below, unlike the
    // response, the stream and the bytes.
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(gb);
}

// Ends a request with an error. The code is the same for each failure, so only the text tells them
// apart. It is taken literally: a percent sign in a file name is not read as a format.
void fail_request(WebKitURISchemeRequest* req, const std::string& text) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, text.c_str());
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
}

void on_page_request(WebKitURISchemeRequest* req, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    if (!is_app_uri(uri)) {
        fail_request(req, "not found");
        return;
    }
    std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "";
    // A path that cannot be decoded is not refused here; it is looked up as an empty one.
    auto decoded = percent_decode(path);
    const EmbeddedAsset* asset = resolve_asset(*g_shell->ctx.assets, decoded ? *decoded : std::string());
    if (!asset) {
        fail_request(req, "not found");
        return;
    }
    auto body = decompress(*asset);
    if (!body) {
        fail_request(req, body.error());
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    auto type = content_type(asset->key);
    // The policy goes only with a type that is exactly "text/html". Should content_type ever add a
    // charset to it, this test would fail and the page would load without its policy.
    if (type == "text/html") headers.emplace_back("Content-Security-Policy", content_security_policy(asset->script_hashes));
    headers.emplace_back("X-Content-Type-Options", "nosniff");
    finish_with_bytes(req, std::move(*body), type, headers);
}

std::optional<fs::path> asset_file(const std::string& path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::error_code ec;
    // Resolves links and fails for a file that does not exist, so the test against the roots sees
    // the real place of the file. Folders and devices are turned away as well.
    fs::path real = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
    if (auto* scope = g_shell->app->try_state<paths::AssetScope>())
        for (const auto& root : scope->roots()) {
            // A root is resolved too, or one reached through a link would never match. It need not
            // exist yet; one that cannot be resolved is passed over.
            fs::path r = fs::weakly_canonical(root, ec);
            if (ec) continue;
            // Compares whole path parts, not text. With the root /a/b, /a/b/c.png gives "c.png"
            // and passes, while /a/bc/x.png gives "../bc/x.png" and does not, though its text
            // starts with the root's.
            auto rel = real.lexically_relative(r);
            if (!rel.empty() && *rel.begin() != "..") return real;
        }
    return std::nullopt;
}

// asset://localhost/<percent-encoded absolute path>: files below the allowed roots only, judged after
// resolving links so that a link inside the instances folder cannot reach out of it.
void on_asset_request(WebKitURISchemeRequest* req, gpointer) {
    std::string uri = webkit_uri_scheme_request_get_uri(req);
    std::string prefix = std::string(kAssetOrigin) + "/";
    // The slash after the host belongs to the prefix, so the path brings its own, encoded:
    // "%2Fhome%2Fu%2Fa.png" becomes "/home/u/a.png". Without it the path is relative and
    // asset_file refuses it.
    std::string raw = uri.starts_with(prefix) ? uri.substr(prefix.size()) : std::string();
    // Cut before decoding, so that a question mark in a file name, sent as %3F, stays part of the
    // name.
    if (auto q = raw.find_first_of("?#"); q != std::string::npos) raw.resize(q);
    auto decoded = percent_decode(raw);
    std::string shown = decoded ? *decoded : raw;
    auto refuse = [&] { fail_request(req, "asset protocol not configured to allow the path: " + shown); };
    auto found = decoded ? asset_file(*decoded) : std::nullopt;
    if (!found) return refuse();
    const fs::path& real = *found;
    std::error_code ec;
    // Opens the resolved path that asset_file judged, not the one asked for. The content type
    // below comes from that name too, so a link gets the type of its target.
    GFile* file = g_file_new_for_path(real.c_str());
    GError* err = nullptr;
    GFileInputStream* in = g_file_read(file, nullptr, &err);
    g_object_unref(file);
    if (!in) {
        fail_request(req, err ? err->message : "cannot read");
        if (err) g_error_free(err);
        return;
    }
    auto size = fs::file_size(real, ec);
    // The file is streamed, not read into memory first. A length of -1 tells the engine that the
    // size is unknown.
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(G_INPUT_STREAM(in), ec ? -1 : gint64(size));
    webkit_uri_scheme_response_set_content_type(resp, std::string(content_type(real.string())).c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", std::string(content_type(real.string())).c_str());
    // The page has another origin than its assets, so its scripts can read a fetched file only
    // with this header.
    soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(in);
}

}  // namespace shell::gtk
