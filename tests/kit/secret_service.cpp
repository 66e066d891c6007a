/*
 * Starts a private dbus-daemon as a child process and serves an in-memory keyring on it. A test
 * builds the bus first and passes its address to the fake, whose constructor returns once its own
 * thread has registered the objects and asked for the service name. From then on GDBus hands calls
 * to static trampolines on that thread, which forward them to one handler for each kind of object.
 * The handlers and the test's own calls share the items, prompts and lock state under a single
 * mutex. Shutdown runs the other way: the loop is told to quit, the thread unregisters its objects
 * and closes the connection, and only then are the GLib objects released.
 */
#include "kit/secret_service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kit {

// ---- Session bus

SessionBus::SessionBus() {
    // Both ends are close-on-exec, so the daemon inherits only the copy that dup2 makes on its
    // stdout. Each early return leaves address_ empty, which is how a caller learns that there is
    // no bus.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    // Found before the fork: the child of a threaded process may only exec.
    std::string exe;
    if (const char* path = std::getenv("PATH")) {
        std::string_view dirs(path);
        // With PATH "/usr/bin:/bin" the first pass has start 0 and end 8 and tries
        // /usr/bin/dbus-daemon; the next has start 9 and end 13. Start then becomes 14, past the
        // size of 13, and the loop ends. The min turns npos into the end of the string for the
        // last entry, and the first executable match wins.
        for (std::size_t start = 0; start <= dirs.size() && exe.empty();) {
            auto end = std::min(dirs.find(':', start), dirs.size());
            std::string candidate = std::string(dirs.substr(start, end - start)) + "/dbus-daemon";
            if (::access(candidate.c_str(), X_OK) == 0) exe = candidate;
            start = end + 1;
        }
    }
    if (exe.empty()) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    // Writable arrays, because execv takes char* const[] and string literals are const. They are
    // filled before the fork, so the child has nothing to allocate.
    char a0[] = "dbus-daemon", a1[] = "--session", a2[] = "--nofork", a3[] = "--print-address=1";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        // Its complaint about the open-file limit is noise here.
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
        ::execv(exe.c_str(), argv);
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end is already closed here. Without that, the read below would never see
    // end of file if the child died before printing its address.
    if (pid < 0) {
        ::close(out[0]);
        return;
    }
    // Kept before the address is read, so the destructor reaps the child even if it exits without
    // printing anything. In that case read returns 0 and address_ stays empty.
    pid_ = pid;
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    address_ = line;
}

SessionBus::~SessionBus() {
    // The guard matters beyond skipping work: kill with -1, the value pid_ starts with, would
    // signal every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // The wait reaps the child so that no zombie is left, and it blocks until the daemon has
    // really gone.
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

// ---- Secret Service

namespace {

constexpr const char* kName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
// The one collection there is. Item paths are built under it, and ReadAlias and CreateCollection
// both answer with it.
constexpr const char* kCollectionPath = "/org/freedesktop/secrets/collection/login";
// A second path to the same collection: serve registers it with the same handlers, so an item
// created through the alias still gets a path under kCollectionPath.
constexpr const char* kAliasPath = "/org/freedesktop/secrets/aliases/default";

// GDBus checks incoming calls against this description before a handler runs, so the handlers read
// arguments by position without checking their types. A method or property added to a handler must
// be declared here too, or calls to it never arrive.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession"><arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/></method>
    <method name="CreateCollection"><arg name="properties" type="a{sv}" direction="in"/><arg name="alias" type="s" direction="in"/>
      <arg name="collection" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/></method>
    <method name="SearchItems"><arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/></method>
    <method name="Unlock"><arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/></method>
    <method name="GetSecrets"><arg name="items" type="ao" direction="in"/><arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/></method>
    <method name="ReadAlias"><arg name="name" type="s" direction="in"/><arg name="collection" type="o" direction="out"/></method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem"><arg name="properties" type="a{sv}" direction="in"/><arg name="secret" type="(oayays)" direction="in"/>
      <arg name="replace" type="b" direction="in"/><arg name="item" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/></method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="GetSecret"><arg name="session" type="o" direction="in"/><arg name="secret" type="(oayays)" direction="out"/></method>
    <method name="Delete"><arg name="prompt" type="o" direction="out"/></method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg name="window-id" type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg name="dismissed" type="b"/><arg name="result" type="v"/></signal>
  </interface>
</node>)xml";

// Returns a floating reference, which the "@ao" of an enclosing g_variant_new or GDBus itself
// takes over, so callers don't unref it. The explicit "ao" type lets an empty list produce a valid
// empty array.
GVariant* object_paths(const std::vector<std::string>& paths) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
    for (const auto& p : paths) g_variant_builder_add(&b, "o", p.c_str());
    return g_variant_builder_end(&b);
}

// "&o" lends a pointer into the array and emplace_back copies the text, so the caller may unref
// the array as soon as this returns.
std::vector<std::string> read_paths(GVariant* ao) {
    std::vector<std::string> out;
    GVariantIter it;
    const gchar* p = nullptr;
    g_variant_iter_init(&it, ao);
    while (g_variant_iter_next(&it, "&o", &p)) out.emplace_back(p);
    return out;
}

}  // namespace

// The whole fake behind the public class. The calls run on the thread that runs serve, while the
// test's thread comes in through lock, items, set_present and set_silent. The mutex m guards
// items, prompts, locked, dismissals and next_id. The GLib pointers are set before the
// constructor's wait ends and are not reassigned afterwards.
struct FakeSecretService::State {
    struct Stored {
        std::string path;
        Item item;
        // The GDBus registration id, 0 until register_item fills it in. Delete needs it to take
        // this one object off the bus.
        std::uint32_t reg = 0;
    };
    // One pending unlock: the paths the client asked for, held until prompt_call reports them in
    // Completed or drops them.
    struct Prompt {
        std::vector<std::string> objects;
        std::uint32_t reg = 0;
    };

    std::string address;
    GMainContext* ctx = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* conn = nullptr;
    GDBusNodeInfo* info = nullptr;
    std::thread thread;
    // Registrations that last until shutdown: the service, both collection paths and the opened
    // sessions. Items and prompts carry their own ids because they can go earlier. Only the
    // serving thread touches this list, so it needs no lock.
    std::vector<std::uint32_t> regs;

    mutable std::mutex m;
    std::vector<Stored> items;
    std::map<std::string, Prompt> prompts;
    bool locked = false;
    int dismissals = 0;
    // Shared by sessions, prompts and items and never reset, so no path is used twice, even after
    // a delete. If the first call opens a session it gets s1, and an item created next gets i2.
    int next_id = 1;
    // Atomic rather than guarded by m, because GDBus runs message filters on its worker thread,
    // apart from the thread that serves the calls.
    std::atomic<bool> silent{false};

    GDBusInterfaceInfo* iface(const char* name) { return g_dbus_node_info_lookup_interface(info, name); }

    // Call with m held. The pointer aims into the vector, so a push_back or an erase invalidates
    // it.
    Stored* find(const std::string& path) {
        for (auto& s : items)
            if (s.path == path) return &s;
        return nullptr;
    }

    // Builds the protocol's secret struct: session, parameters, value, content type. The
    // parameters are empty and the value is the raw bytes, as a plain session encrypts nothing.
    // The array is built from an explicit length, so zero bytes inside a secret survive. The
    // result is floating and is consumed by the container it is put in.
    GVariant* encode(const std::string& session, const std::string& secret) {
        GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1);
        GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
        return g_variant_new("(o@ay@ays)", session.c_str(), params, value, "text/plain");
    }

    // The callbacks get this State and look the item up by path; they are not given the Stored
    // itself, since its address changes when the vector grows. Must run on the serving thread,
    // because GDBus delivers calls in the context that is the thread's default at registration.
    void register_item(Stored& s) {
        static const GDBusInterfaceVTable vt = {&State::on_item_call, &State::on_get, nullptr, {}};
        s.reg = g_dbus_connection_register_object(conn, s.path.c_str(), iface("org.freedesktop.Secret.Item"), &vt,
                                                  this, nullptr, nullptr);
    }

    static void on_service_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
        static_cast<State*>(self)->service_call(method, params, inv);
    }
    static void on_collection_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                   GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
        static_cast<State*>(self)->collection_call(method, params, inv);
    }
    static void on_item_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                             GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
        static_cast<State*>(self)->item_call(path, method, params, inv);
    }
    static void on_prompt_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                               GVariant*, GDBusMethodInvocation* inv, gpointer self) {
        static_cast<State*>(self)->prompt_call(path, method, inv);
    }
    // Close is the only method of a session. It is acknowledged with an empty reply, and the
    // object stays registered until shutdown.
    static void on_session_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                GDBusMethodInvocation* inv, gpointer) {
        g_dbus_method_invocation_return_value(inv, nullptr);
    }
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                            const gchar* property, GError** error, gpointer self) {
        return static_cast<State*>(self)->get(path, interface, property, error);
    }
    // Drops every incoming call while silent: a keyring that holds its name and never answers.
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* msg, gboolean incoming, gpointer self) {
        // Only method calls are dropped. Replies to the fake's own requests still pass, so
        // set_present works while the fake is silent.
        if (incoming && static_cast<State*>(self)->silent.load() &&
            g_dbus_message_get_message_type(msg) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            // A filter owns the message it is given: it either returns it or releases it and
            // returns null, which stops any further handling.
            g_object_unref(msg);
            return nullptr;
        }
        return msg;
    }

    // Answers property reads for the service, the collection and the items. Label and attributes
    // stay readable while locked; it is the secrets that locking withholds. A null result must
    // come with error set, as it does for an unknown item.
    GVariant* get(const std::string& path, const std::string& interface, const std::string& property, GError** error) {
        std::lock_guard l(m);
        if (interface == "org.freedesktop.Secret.Service") return object_paths({kCollectionPath});
        if (interface == "org.freedesktop.Secret.Collection") {
            if (property == "Items") {
                std::vector<std::string> paths;
                for (const auto& s : items) paths.push_back(s.path);
                return object_paths(paths);
            }
            if (property == "Label") return g_variant_new_string("Login");
            if (property == "Locked") return g_variant_new_boolean(locked);
            // Created and Modified are what is left at this point, and both read as 0. The item
            // branch ends the same way.
            return g_variant_new_uint64(0);
        }
        Stored* s = find(path);
        if (!s) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "no such item");
            return nullptr;
        }
        if (property == "Locked") return g_variant_new_boolean(locked);
        if (property == "Label") return g_variant_new_string(s->item.label.c_str());
        if (property == "Attributes") {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
            for (const auto& [k, v] : s->item.attributes) g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
            return g_variant_builder_end(&b);
        }
        return g_variant_new_uint64(0);
    }

    // Handles the calls made on the service object. Each branch sends exactly one reply, as an
    // invocation must be answered once and is consumed by the answer.
    void service_call(const std::string& method, GVariant* params, GDBusMethodInvocation* inv) {
        std::unique_lock l(m);
        if (method == "OpenSession") {
            const gchar* algorithm = nullptr;
            GVariant* input = nullptr;
            g_variant_get(params, "(&sv)", &algorithm, &input);
            g_variant_unref(input);
            // libsecret asks for an encrypted session first and falls back to "plain" when it gets
            // this particular error, so the error name matters. The input was already released
            // above; algorithm is borrowed from params and is not freed.
            if (std::string_view(algorithm) != "plain") {
                g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.NotSupported",
                                                           "only plain sessions here");
                return;
            }
            std::string path = std::string(kServicePath) + "/session/s" + std::to_string(next_id++);
            static const GDBusInterfaceVTable vt = {&State::on_session_call, nullptr, nullptr, {}};
            regs.push_back(g_dbus_connection_register_object(conn, path.c_str(), iface("org.freedesktop.Secret.Session"),
                                                             &vt, this, nullptr, nullptr));
            g_dbus_method_invocation_return_value(inv, g_variant_new("(vo)", g_variant_new_string(""), path.c_str()));
        } else if (method == "SearchItems") {
            GVariant* wanted = g_variant_get_child_value(params, 0);
            std::vector<std::string> open, shut;
            for (const auto& s : items) {
                // An item matches when it has every wanted pair, and its extra attributes don't
                // count against it. With attributes {a:1, b:2}, a search for {a:1} matches and one
                // for {a:1, b:3} does not. An empty search matches all items.
                bool match = true;
                GVariantIter it;
                const gchar *k = nullptr, *v = nullptr;
                g_variant_iter_init(&it, wanted);
                while (g_variant_iter_next(&it, "{&s&s}", &k, &v)) {
                    auto a = s.item.attributes.find(k);
                    if (a == s.item.attributes.end() || a->second != v) match = false;
                }
                // The lock covers the whole collection, so one reply fills only one of the two
                // lists.
                if (match) (locked ? shut : open).push_back(s.path);
            }
            g_variant_unref(wanted);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(@ao@ao)", object_paths(open), object_paths(shut)));
        } else if (method == "Unlock") {
            GVariant* objects = g_variant_get_child_value(params, 0);
            auto paths = read_paths(objects);
            g_variant_unref(objects);
            // With nothing locked, the requested paths are returned as they came, and "/" is the
            // protocol's way of saying that no prompt is needed.
            if (!locked) {
                g_dbus_method_invocation_return_value(inv, g_variant_new("(@ao@o)", object_paths(paths),
                                                                         g_variant_new_object_path("/")));
                return;
            }
            // While locked, this reply unlocks nothing: it returns an empty list and the path of a
            // new prompt object. The state changes only when the client calls that prompt, in
            // prompt_call.
            std::string path = std::string(kServicePath) + "/prompt/p" + std::to_string(next_id++);
            static const GDBusInterfaceVTable vt = {&State::on_prompt_call, nullptr, nullptr, {}};
            Prompt& p = prompts[path];
            p.objects = paths;
            p.reg = g_dbus_connection_register_object(conn, path.c_str(), iface("org.freedesktop.Secret.Prompt"), &vt,
                                                      this, nullptr, nullptr);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(@ao@o)", object_paths({}),
                                                                     g_variant_new_object_path(path.c_str())));
        } else if (method == "GetSecrets") {
            GVariant* wanted = g_variant_get_child_value(params, 0);
            const gchar* session = nullptr;
            g_variant_get_child(params, 1, "&o", &session);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a{o(oayays)}"));
            // Unknown paths are left out of the reply rather than failing the call, and a locked
            // collection gives an empty map.
            for (const auto& p : read_paths(wanted))
                if (Stored* s = find(p); s && !locked)
                    g_variant_builder_add(&b, "{o@(oayays)}", p.c_str(), encode(session, s->item.secret));
            g_variant_unref(wanted);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(@a{o(oayays)})", g_variant_builder_end(&b)));
        } else if (method == "ReadAlias") {
            g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", kCollectionPath));
        } else if (method == "CreateCollection") {
            // Makes no new collection: the properties and alias are ignored and the existing one
            // is returned, with "/" for no prompt.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(oo)", kCollectionPath, "/"));
        } else {
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method.c_str());
        }
    }

    // CreateItem is the only collection method. The lock is checked before any argument is taken,
    // so the early returns have nothing to release.
    void collection_call(const std::string& method, GVariant* params, GDBusMethodInvocation* inv) {
        std::unique_lock l(m);
        if (method != "CreateItem") {
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method.c_str());
            return;
        }
        if (locked) {
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.Secret.Error.IsLocked", "the collection is locked");
            return;
        }
        GVariant* props = g_variant_get_child_value(params, 0);
        GVariant* secret = g_variant_get_child_value(params, 1);
        gboolean replace = FALSE;
        g_variant_get_child(params, 2, "b", &replace);
        // Label, keys, values and secret bytes are all copied into this Item, because the pointers
        // read below are borrowed from variants that are released before the item is stored.
        Item item;
        const gchar* label = nullptr;
        if (g_variant_lookup(props, "org.freedesktop.Secret.Item.Label", "&s", &label)) item.label = label;
        if (GVariant* attrs = g_variant_lookup_value(props, "org.freedesktop.Secret.Item.Attributes", G_VARIANT_TYPE("a{ss}"))) {
            GVariantIter it;
            const gchar *k = nullptr, *v = nullptr;
            g_variant_iter_init(&it, attrs);
            while (g_variant_iter_next(&it, "{&s&s}", &k, &v)) item.attributes[k] = v;
            g_variant_unref(attrs);
        }
        // Index 2 is the value in (session, parameters, value, content type). A plain session
        // means its bytes are the secret as it stands.
        GVariant* value = g_variant_get_child_value(secret, 2);
        gsize n = 0;
        const void* bytes = g_variant_get_fixed_array(value, &n, 1);
        item.secret.assign(static_cast<const char*>(bytes), n);
        g_variant_unref(value);
        g_variant_unref(secret);
        g_variant_unref(props);

        std::string path;
        // Replacing needs the attribute maps to be equal, which is stricter than the subset match
        // of SearchItems. The label plays no part in it.
        for (auto& s : items)
            if (replace && s.item.attributes == item.attributes) {
                // Only the content changes; path and registration are kept, so a client that holds
                // the old path reads the new secret.
                s.item = item;
                path = s.path;
            }
        // Reached when replace is false or nothing matched. Without replace, a second item with
        // the same attributes is stored beside the first under its own path. The item goes into
        // the vector before it is registered, so that its id is written to the stored copy.
        if (path.empty()) {
            items.push_back({std::string(kCollectionPath) + "/i" + std::to_string(next_id++), item, 0});
            register_item(items.back());
            path = items.back().path;
        }
        g_dbus_method_invocation_return_value(inv, g_variant_new("(oo)", path.c_str(), "/"));
    }

    // The missing item is tested first and the lock second, so a locked item refuses Delete as
    // well as GetSecret.
    void item_call(const std::string& path, const std::string& method, GVariant* params, GDBusMethodInvocation* inv) {
        std::unique_lock l(m);
        Stored* s = find(path);
        if (!s) {
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.Secret.Error.NoSuchObject", "no such item");
        } else if (locked) {
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.Secret.Error.IsLocked", "the item is locked");
        } else if (method == "GetSecret") {
            const gchar* session = nullptr;
            g_variant_get(params, "(&o)", &session);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(@(oayays))", encode(session, s->item.secret)));
        } else if (method == "Delete") {
            // Unregister before erasing: s points into the vector and its id is gone once the
            // element is.
            g_dbus_connection_unregister_object(conn, s->reg);
            std::erase_if(items, [&](const Stored& x) { return x.path == path; });
            g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", "/"));
        } else {
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method.c_str());
        }
    }

    void prompt_call(const std::string& path, const std::string& method, GDBusMethodInvocation* inv) {
        std::unique_lock l(m);
        auto p = prompts.find(path);
        if (p == prompts.end()) {
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.Secret.Error.NoSuchObject", "no such prompt");
            return;
        }
        // Decides how the prompt ends. After lock(1), the first Prompt call is dismissed, takes
        // the count to 0 and leaves the collection locked; the next Unlock makes a new prompt,
        // whose Prompt call unlocks. An explicit Dismiss never unlocks and does not use up the
        // count.
        bool dismissed = method == "Dismiss" || dismissals > 0;
        if (method == "Prompt" && dismissals > 0) --dismissals;
        if (!dismissed) locked = false;
        // Copied out before the erase below destroys the prompt. Completed carries these paths on
        // success and an empty list on dismissal.
        std::vector<std::string> done = dismissed ? std::vector<std::string>{} : p->second.objects;
        g_dbus_connection_unregister_object(conn, p->second.reg);
        // A prompt works once. The state is settled before the reply and the signal go out, so a
        // client that acts on Completed already finds the new lock state.
        prompts.erase(p);
        l.unlock();
        g_dbus_method_invocation_return_value(inv, nullptr);
        g_dbus_connection_emit_signal(conn, nullptr, path.c_str(), "org.freedesktop.Secret.Prompt", "Completed",
                                      g_variant_new("(bv)", dismissed, object_paths(done)), nullptr);
    }

    // Asks the bus to give or take back the service name and waits up to five seconds. False means
    // the call failed or was not answered in time. The registered objects belong to the connection
    // and not to the name, so releasing it leaves them in place.
    bool request_name(bool own) {
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            own ? "RequestName" : "ReleaseName", own ? g_variant_new("(su)", kName, 4u) : g_variant_new("(s)", kName),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (!r) {
            g_error_free(err);
            return false;
        }
        g_variant_unref(r);
        return true;
    }

    // Runs on the fake's own thread, whose main context dispatches every call to the objects.
    void serve(std::promise<bool> ready) {
        // Must come before the connection and the registrations: GDBus dispatches to the context
        // that is the thread's default when an object is registered. It also makes this thread the
        // owner of ctx, which the destructor relies on.
        g_main_context_push_thread_default(ctx);
        GError* err = nullptr;
        conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (!conn) {
            g_error_free(err);
            g_main_context_pop_thread_default(ctx);
            ready.set_value(false);
            return;
        }
        // Keeps GDBus from ending the test process when the bus goes away first.
        g_dbus_connection_set_exit_on_close(conn, FALSE);
        g_dbus_connection_add_filter(conn, &State::filter, this, nullptr);
        static const GDBusInterfaceVTable service_vt = {&State::on_service_call, &State::on_get, nullptr, {}};
        static const GDBusInterfaceVTable collection_vt = {&State::on_collection_call, &State::on_get, nullptr, {}};
        regs.push_back(g_dbus_connection_register_object(conn, kServicePath, iface("org.freedesktop.Secret.Service"),
                                                         &service_vt, this, nullptr, nullptr));
        for (const char* p : {kCollectionPath, kAliasPath})
            regs.push_back(g_dbus_connection_register_object(conn, p, iface("org.freedesktop.Secret.Collection"),
                                                             &collection_vt, this, nullptr, nullptr));
        // The name is requested after the objects are registered, so a client that sees it appear
        // finds them there. Setting the promise releases the constructor.
        ready.set_value(request_name(true));
        g_main_loop_run(loop);
        // Runs once the loop has quit, on the same thread, so no handler can be changing these
        // lists.
        for (auto r : regs) g_dbus_connection_unregister_object(conn, r);
        for (auto& s : items) g_dbus_connection_unregister_object(conn, s.reg);
        for (auto& [path, p] : prompts) g_dbus_connection_unregister_object(conn, p.reg);
        g_dbus_connection_close_sync(conn, nullptr, nullptr);
        g_object_unref(conn);
        g_main_context_pop_thread_default(ctx);
    }
};

// Waits for serve to report back, so a test may use the keyring as soon as this returns. The
// lambda is mutable because the promise can only be moved.
FakeSecretService::FakeSecretService(const std::string& bus_address) : s_(std::make_unique<State>()) {
    s_->address = bus_address;
    s_->info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    s_->ctx = g_main_context_new();
    s_->loop = g_main_loop_new(s_->ctx, FALSE);
    std::promise<bool> ready;
    auto ok = ready.get_future();
    s_->thread = std::thread([this, r = std::move(ready)]() mutable { s_->serve(std::move(r)); });
    if (!ok.get()) {
        g_main_loop_quit(s_->loop);
        // The thread has to be joined before the throw: the destructor doesn't run for an object
        // whose constructor throws, and destroying a joinable std::thread ends the process.
        s_->thread.join();
        throw std::runtime_error("the fake Secret Service could not join the bus at " + bus_address);
    }
}

FakeSecretService::~FakeSecretService() {
    // The serving thread owns ctx, so this queues the quit for it instead of running it here. A
    // queued quit also holds if the loop has not started yet, as it is dispatched once the loop
    // runs.
    g_main_context_invoke(
        s_->ctx, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        s_->loop);
    s_->thread.join();
    // Released only after the join, since the serving thread uses the loop, the context and the
    // interface descriptions right up to its end.
    g_main_loop_unref(s_->loop);
    g_main_context_unref(s_->ctx);
    g_dbus_node_info_unref(s_->info);
}

// Runs on the caller's thread and returns after the bus has answered. The lock state and pending
// prompts are kept along with the items.
void FakeSecretService::set_present(bool present) {
    if (!s_->request_name(present)) throw std::runtime_error("the fake Secret Service could not change its name");
}

void FakeSecretService::lock(int dismissals) {
    std::lock_guard l(s_->m);
    s_->locked = true;
    // Replaces whatever count was left from an earlier lock; the two don't add up.
    s_->dismissals = dismissals;
}

// Calls dropped while silent are not kept, so turning it off answers later calls only.
void FakeSecretService::set_silent(bool silent) { s_->silent = silent; }

// A snapshot copied under the mutex, in order of creation. It ignores the lock, so a test can look
// at the secrets while clients are refused them.
std::vector<FakeSecretService::Item> FakeSecretService::items() const {
    std::lock_guard l(s_->m);
    std::vector<Item> out;
    for (const auto& s : s_->items) out.push_back(s.item);
    return out;
}

}  // namespace kit
