// The shell services the page may call: window control, dialogs, clipboard, links, restart and
// the updater; and the probe's test seams.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "activity/activity.hpp"
#include "lib/background.hpp"
#include "lib/child_env.hpp"
#include "lib/diag.hpp"
#include "paths/paths.hpp"
#include "shell/config.hpp"

#include "shell/gtk_shell.hpp"

namespace shell::gtk {


// Turns the page's filter list, such as [{"name": "Images", "extensions": ["png"]}], into GTK
// filters. Entries of the wrong type are skipped without an error, and the chooser takes ownership
// of each filter added.
void add_filters(GtkFileChooser* chooser, const lib::Json& options) {
    auto f = options.find("filters");
    if (f == options.end() || !f->is_array()) return;
    for (const auto& filter : *f) {
        if (!filter.is_object()) continue;
        GtkFileFilter* ff = gtk_file_filter_new();
        if (auto n = filter.find("name"); n != filter.end() && n->is_string())
            gtk_file_filter_set_name(ff, n->get<std::string>().c_str());
        if (auto e = filter.find("extensions"); e != filter.end() && e->is_array())
            for (const auto& ext : *e)
                if (ext.is_string()) {
                    // Extensions come without the dot: "png" becomes "*.png".
                    std::string pat = "*." + ext.get<std::string>();
                    gtk_file_filter_add_pattern(ff, pat.c_str());
                    // GTK's patterns are case-sensitive; accept the upper-case spelling too.
                    std::string up = pat;
                    // The cast matters: toupper is undefined for a negative char, which a byte of
                    // a non-ASCII extension can be. Only the all-upper spelling is added, so "png"
                    // matches a.png and a.PNG but not a.Png; "7" has no other spelling and gets
                    // one pattern.
                    for (auto& ch : up) ch = char(std::toupper(static_cast<unsigned char>(ch)));
                    if (up != pat) gtk_file_filter_add_pattern(ff, up.c_str());
                }
        gtk_file_chooser_add_filter(chooser, ff);
    }
}

// Shows the open or save dialog and returns at once; the reply is called later, from the response
// handler. Saving wins over the other options: with it, "directory" and "multiple" have no effect.
void file_dialog(bool save, const lib::Json& args, Reply reply) {
    lib::Json options = args.contains("options") && args["options"].is_object() ? args["options"] : lib::Json::object();
    bool directory = options.value("directory", false);
    bool multiple = options.value("multiple", false);
    std::string title = options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>()
                                                                                   : std::string();
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                            GTK_WINDOW(g_shell->window), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_select_multiple(chooser, !save && multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto d = options.find("defaultPath"); d != options.end() && d->is_string()) {
        fs::path p = d->get<std::string>();
        std::error_code ec;
        // An existing folder is simply opened. Otherwise the path is split: its parent, if it
        // exists, becomes the folder, and the last part the file. Saving with /home/u/packs/a.zip
        // opens packs and fills in a.zip, which need not exist; when opening, the file is selected
        // only if it is there.
        if (fs::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else {
            if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
                gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
            else if (fs::exists(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
        }
    }
    add_filters(chooser, options);
    struct Ctx {
        Reply reply;
        bool list;
    };
    // Lives on the heap because the handler runs after this function has returned. The list flag
    // repeats the condition given to the chooser, so the shape of the answer fits what the user
    // could pick.
    auto* ctx = new Ctx{std::move(reply), !save && multiple};
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast; for
    // that it must capture nothing, so its state comes in through the pointer.
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                         auto* c = static_cast<Ctx*>(p);
                         // Stays null unless the user accepts. Cancelling is therefore a
                         // successful answer of null, not an error.
                         lib::Json out = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             std::vector<std::string> picked;
                             for (GSList* l = files; l; l = l->next) {
                                 picked.emplace_back(static_cast<char*>(l->data));
                                 // GTK hands over both the names and the list: each name is freed
                                 // here once copied, the list nodes after the loop.
                                 g_free(l->data);
                             }
                             g_slist_free(files);
                             // The page may show these files even outside the launcher's folders.
                             if (g_shell->app)
                                 for (const auto& f : picked) paths::note_chosen_file(*g_shell->app, f);
                             // With "multiple" the page gets an array, even for a single file;
                             // without it, a plain string.
                             if (c->list) out = picked;
                             else if (!picked.empty()) out = picked.front();
                         }
                         c->reply(true, lib::compact(out));
                         delete c;
                         // A native dialog is no widget and no parent destroys it, so the
                         // reference from its creation is dropped here, after the last use of the
                         // dialog.
                         g_object_unref(d);
                     }),
                     ctx);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

// Describes an update for the page. The rid is the key the page must hand back to install it. A
// missing date or body is sent as null, so both fields are present in each answer.
lib::Json update_json(int rid, const platform::UpdateInfo& u) {
    lib::Json j = lib::Json::object();
    j["rid"] = rid;
    j["currentVersion"] = u.current_version;
    j["version"] = u.version;
    j["date"] = u.date ? lib::Json(*u.date) : lib::Json(nullptr);
    j["body"] = u.body ? lib::Json(*u.body) : lib::Json(nullptr);
    return j;
}

// Replaces the running program with a fresh start of itself, with the same arguments. It returns
// only if that fails.
void restart_program() {
    // The lock and the socket are close-on-exec, so the new program becomes the first instance.
    std::vector<char*> argv;
    // These pointers lead into the strings of g_shell->args, which must stay unchanged until
    // execve has read them. The null pointer added after them marks the end of the list.
    for (auto& a : g_shell->args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A successful execve ends the other threads on the spot and drops unwritten stdio buffers, so
    // the commands get their time to finish, and the streams are flushed, before it.
    finish_commands(std::chrono::seconds(3));
    std::fflush(nullptr);
    // By path, not through /proc/self/exe: after an update that link still names the old file.
    // With the environment it was started with, or the page's settings would count as the user's.
    ::execve(g_shell->exe.empty() ? "/proc/self/exe" : g_shell->exe.c_str(), argv.data(),
             lib::child_environment().data());
    // Reached only when execve has failed, as it does not return otherwise; errno still holds the
    // reason.
    lib::diag("[shell]", "restart failed: {}", std::strerror(errno));
}

// Runs one command, chosen by its exact name. Each branch answers once, either before it returns
// or later from a callback or task, and a name that matches none gets the not-found error at the
// end. A new branch must keep to this and return, or it falls through to that error.
void shell_service(const std::string& cmd, const lib::Json& args, Reply reply) {
    // Holds the reply by reference, so a branch that has moved the reply away must not call this
    // afterwards.
    auto ok_null = [&] { reply(true, "null"); };
    GtkWindow* win = g_shell->window ? GTK_WINDOW(g_shell->window) : nullptr;
    if (cmd == "plugin:window|minimize") {
        // The window commands answer with success even when there is no window to act on.
        if (win) gtk_window_iconify(win);
        return ok_null();
    }
    if (cmd == "plugin:window|toggle_maximize") {
        if (win) {
            if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
            else gtk_window_maximize(win);
        }
        return ok_null();
    }
    if (cmd == "plugin:window|close") {
        // The answer goes out first, as closing may take away the page that waits for it.
        ok_null();
        if (win) gtk_window_close(win);
        return;
    }
    if (cmd == "plugin:window|hide") {
        if (g_shell->window) gtk_widget_hide(g_shell->window);
        probe().line("window-hidden");
        return ok_null();
    }
    if (cmd == "plugin:window|show") {
        if (g_shell->window) gtk_widget_show(g_shell->window);
        probe().line("window-shown");
        return ok_null();
    }
    if (cmd == "plugin:window|start_dragging") {
        // The window manager takes over the drag and needs the button, the place and the time of
        // the press that began it. That event is over when this command arrives, so the values
        // kept from it are used; a button of 0 means there is no press to drag with.
        if (win && g_shell->press_button)
            gtk_window_begin_move_drag(win, g_shell->press_button, int(g_shell->press_x_root),
                                       int(g_shell->press_y_root), g_shell->press_time);
        return ok_null();
    }
    if (cmd == "plugin:window|set_close_guard") {
        // Without "on" the guard is switched off, not left as it was.
        g_shell->close_guard = args.value("on", false);
        return ok_null();
    }
    if (cmd == "plugin:dialog|open") return file_dialog(false, args, std::move(reply));
    if (cmd == "plugin:dialog|save") return file_dialog(true, args, std::move(reply));
    if (cmd == "plugin:clipboard|read_text") {
        // GTK passes its callback only a pointer and may call it after this function has returned,
        // so the reply moves to the heap and the callback deletes it.
        auto* r = new Reply(std::move(reply));
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, const gchar* text, gpointer p) {
                // The text is null when the clipboard holds none. The page then gets an empty
                // string, so it need not tell the two apart.
                auto* rr = static_cast<Reply*>(p);
                (*rr)(true, json_string(text ? text : ""));
                delete rr;
            },
            r);
        return;
    }
    if (cmd == "plugin:clipboard|write_text") {
        if (!args.contains("text") || !args["text"].is_string())
            return reply(false, json_string("invalid args `text` for command `write_text`"));
        std::string text = args["text"].get<std::string>();
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // The length counts bytes, not characters, which is what size() gives for UTF-8.
        gtk_clipboard_set_text(cb, text.c_str(), gint(text.size()));
        // Asks the desktop's clipboard manager to keep the text, which would otherwise go when the
        // program ends.
        gtk_clipboard_store(cb);
        return ok_null();
    }
    if (cmd == "plugin:clipboard|write_image") {
        // The page cannot write images itself: WebKit drops the click's user activation while the
        // picture is fetched. So the shell reads the file and hands the clipboard a decoded image.
        if (!args.contains("path") || !args["path"].is_string())
            return reply(false, json_string("invalid args `path` for command `write_image`"));
        std::string path = args["path"].get<std::string>();
        // Applies the same rule as asset requests: the page can copy only a picture from below the
        // allowed roots. The resolved path it returns is the one read.
        auto file = asset_file(path);
        if (!file) return reply(false, json_string("asset protocol not configured to allow the path: " + path));
        GError* err = nullptr;
        GdkPixbuf* image = gdk_pixbuf_new_from_file(file->c_str(), &err);
        if (!image) {
            std::string why = err ? err->message : "unreadable image";
            if (err) g_error_free(err);
            return reply(false, json_string(why));
        }
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_image(cb, image);
        gtk_clipboard_store(cb);
        // The clipboard keeps a reference of its own, so only the one from loading is dropped.
        g_object_unref(image);
        return ok_null();
    }
    if (cmd == "plugin:opener|open_url") {
        if (!args.contains("url") || !args["url"].is_string())
            return reply(false, json_string("invalid args `url` for command `open_url`"));
        auto st = platform::open_url(args["url"].get<std::string>());
        if (!st) return reply(false, json_string(st.error()));
        return ok_null();
    }
    if (cmd == "plugin:process|restart") {
        ok_null();
        // Put off until the main loop is idle, so that this call can return and the answer can
        // leave before the process is replaced.
        g_idle_add(
            [](gpointer) -> gboolean {
                restart_program();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        return;
    }
    if (cmd == "plugin:updater|check") {
        // The check runs as a task of the runtime, so the caller does not wait for it. It has
        // three outcomes: an error, null when there is no update, or a description of the update
        // found.
        g_shell->app->runtime().spawn([reply = std::move(reply)] {
            auto r = platform::check_for_update(platform::default_updater_config(), lib::kVersion);
            if (!r) return reply(false, json_string(r.error()));
            if (!*r) return reply(true, "null");
            // The task and the install command both use the map of updates, so it is read and
            // changed only under this lock. Each find gets a new rid, so a second check does not
            // overwrite what the first one stored.
            std::lock_guard lock(g_shell->updates_m);
            int rid = g_shell->next_rid++;
            g_shell->updates[rid] = **r;
            reply(true, lib::compact(update_json(rid, **r)));
        });
        return;
    }
    if (cmd == "plugin:updater|download_and_install") {
        int rid = args.contains("rid") && args["rid"].is_number_integer() ? args["rid"].get<int>() : -1;
        std::optional<platform::UpdateInfo> info;
        {
            std::lock_guard lock(g_shell->updates_m);
            // Copies the entry, so the lock is free again before the long download starts. The
            // entry stays in the map, and a failed install can be tried again with the same rid.
            if (auto it = g_shell->updates.find(rid); it != g_shell->updates.end()) info = it->second;
        }
        if (!info) return reply(false, json_string("no such update; check for updates first"));
        g_shell->app->runtime().spawn([reply = std::move(reply), info = std::move(*info)] {
            // Each callback keeps its own copy of the sink, so none of them refers to a local of
            // this task.
            auto sink = g_shell->sink;
            platform::DownloadProgress progress;
            // The length is null when it is not known in advance, so the page must be able to show
            // progress without a total.
            progress.started = [sink](std::optional<std::uint64_t> len) {
                sink->emit("updater:download",
                           lib::Json{{"event", "Started"},
                                     {"data", {{"contentLength", len ? lib::Json(*len) : lib::Json(nullptr)}}}});
            };
            progress.chunk = [sink](std::uint64_t n) {
                sink->emit("updater:download", lib::Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
            };
            progress.finished = [sink] { sink->emit("updater:download", lib::Json{{"event", "Finished"}}); };
            // Progress goes out as events while this call runs; the reply comes only after it,
            // with null or the error. This branch does not restart the program: that is a command
            // of its own.
            auto st = platform::download_and_install(platform::default_updater_config(), info, progress);
            if (!st) return reply(false, json_string(st.error()));
            reply(true, "null");
        });
        return;
    }
    reply(false, json_string(access_error(Access::NotFound, cmd)));
}

// Test seams, present only with MORVEX_SHELL_PROBE set.
bool probe_service(const std::string& cmd, const lib::Json& args, const Reply& reply) {
    // False means that nothing was answered and the caller still has to deal with the command;
    // that also goes for an unknown probe name, at the end. True means that the reply has been
    // called, even if with an error.
    if (!probe().on() || !cmd.starts_with("plugin:probe|")) return false;
    if (cmd == "plugin:probe|report") {
        probe().line("report", args.contains("data") ? args["data"] : lib::Json(nullptr));
        reply(true, "null");
        return true;
    }
    if (cmd == "plugin:probe|fake_game") {
        // Registers or removes a running game, as the launch does.
        auto& reg = g_shell->app->state<activity::ProcessRegistry>();
        std::string id = args.value("instanceId", std::string("fake"));
        // The program's own process id stands in for the game's, as it belongs to a process that
        // is sure to be running.
        if (args.value("running", true)) reg.set_running(id, std::uint32_t(::getpid()));
        else reg.remove_running(id);
        reply(true, "null");
        return true;
    }
    if (cmd == "plugin:probe|slow_write") {
        // Background work still writing when the program is asked to quit.
        fs::path target = paths::app_data_dir(*g_shell->app) / args.value("name", std::string("slow-write.txt"));
        auto ms = std::chrono::milliseconds(args.value("ms", 1500));
        std::string text = args.value("text", std::string("written"));
        // Everything is captured by value, as the task outlives this call. The reply below does
        // not wait for it: success means that the write was started, and a failure shows only in
        // the log.
        lib::run_in_background([target, ms, text] {
            std::this_thread::sleep_for(ms);
            if (auto s = paths::write_atomic(target, text); !s) lib::diag("[shell]", "slow write: {}", s.error());
        });
        reply(true, "null");
        return true;
    }
    if (cmd == "plugin:probe|resize") {
        if (g_shell->window)
            gtk_window_resize(GTK_WINDOW(g_shell->window), args.value("width", 1200), args.value("height", 780));
        reply(true, "null");
        return true;
    }
    if (cmd == "plugin:probe|key") {
        // A key pressed and released as the keyboard would, for the tour's keyboard walks: the
        // page's own events cannot move the focus.
        GtkWidget* view = GTK_WIDGET(g_shell->view);
        // Null until the view has been realized; there is then nowhere to send the key, and the
        // answer is the same error as for an unknown key name.
        GdkWindow* win = view ? gtk_widget_get_window(view) : nullptr;
        // Takes GDK's names, such as "Tab" or "Return", and gives GDK_KEY_VoidSymbol for one it
        // does not know.
        guint keyval = gdk_keyval_from_name(args.value("key", std::string()).c_str());
        if (!win || keyval == GDK_KEY_VoidSymbol) {
            reply(false, json_string("no such key"));
            return true;
        }
        GdkDisplay* display = gdk_window_get_display(win);
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        // Finds the physical keys that produce this symbol on the current layout. The first is
        // used; with none, the event goes out with its symbol alone. The array is GLib memory,
        // freed after the loop.
        gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n);
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* ev = gdk_event_new(type);
            // Freeing the event also drops its window reference, so it needs one of its own.
            ev->key.window = GDK_WINDOW(g_object_ref(win));
            ev->key.send_event = TRUE;
            ev->key.time = GDK_CURRENT_TIME;
            ev->key.keyval = keyval;
            // Shift is only marked as held in the state; no press of the Shift key itself is sent.
            ev->key.state = args.value("shift", false) ? GDK_SHIFT_MASK : 0;
            if (n > 0) {
                ev->key.hardware_keycode = guint16(keys[0].keycode);
                ev->key.group = guint8(keys[0].group);
            }
            gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
            // Handled by GTK before it returns, so both the press and the release have been
            // dispatched when the reply goes out.
            gtk_main_do_event(ev);
            gdk_event_free(ev);
        }
        g_free(keys);
        reply(true, "null");
        return true;
    }
    if (cmd == "plugin:probe|snapshot") {
        // The page as the window shows it, as a PNG file, for the screen tour. Drawn from what the
        // view already holds: the engine's own snapshot paints the page again in the page's
        // process, and the pictures' memory then counted as the page's.
        GtkWidget* view = GTK_WIDGET(g_shell->view);
        // Measured in the widget's own units, without the display's scale factor: a view of 1200
        // by 780 gives a picture of 1200 by 780 on a double-density screen too.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(view),
                                                        gtk_widget_get_allocated_height(view));
        cairo_t* cr = cairo_create(s);
        gtk_widget_draw(view, cr);
        cairo_destroy(cr);
        std::string path = args.value("path", std::string());
        // An empty path counts as a failure without a write being tried. The surface is released
        // either way, and the outcome goes both to the probe and to the reply.
        bool ok = !path.empty() && cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
        probe().line("snapshot", lib::Json{{"path", path}, {"ok", ok}});
        reply(ok, ok ? "null" : json_string("snapshot failed"));
        return true;
    }
    if (cmd == "plugin:probe|paths") {
        // Only puts names together and creates no files. They cover the cases asset_file has to
        // tell apart: a file below the instances folder, a link there, and a file outside it.
        auto base = g_shell->app->app_data_dir();
        lib::Json j = lib::Json::object();
        j["inside"] = (base / "instances" / "probe" / "inside.txt").string();
        j["link"] = (base / "instances" / "probe" / "link.txt").string();
        j["outside"] = (base / "outside.txt").string();
        reply(true, lib::compact(j));
        return true;
    }
    return false;
}

}  // namespace shell::gtk
