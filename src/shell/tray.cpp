// The tray icon (StatusNotifier, through ayatana) and the default window icon.

#include "shell/config.hpp"
#include "shell/gtk_shell.hpp"

namespace shell::gtk {

// Draws the default window icon: the product's mark on its background colour.
GdkPixbuf* make_icon() {
    constexpr int size = 64;
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surf);
    cairo_set_source_rgb(cr, 8 / 255.0, 6 / 255.0, 8 / 255.0);
    cairo_arc(cr, size / 2.0, size / 2.0, size / 2.0 - 1, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.66, 0.33, 0.97);
    cairo_set_line_width(cr, 7);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 16, 46);
    cairo_line_to(cr, 16, 18);
    cairo_line_to(cr, 32, 36);
    cairo_line_to(cr, 48, 18);
    cairo_line_to(cr, 48, 46);
    cairo_stroke(cr);
    cairo_destroy(cr);
    GdkPixbuf* pb = gdk_pixbuf_get_from_surface(surf, 0, 0, size, size);
    cairo_surface_destroy(surf);
    return pb;
}


// ---- tray ------------------------------------------------------------------------------------------------

// An indicator that never falls back to a GtkStatusIcon. The library shows one while no
// StatusNotifier host runs, and Debian 12's build of that fallback reads past the end of the icon
// theme's search path (a crash under the sanitizer, silent corruption otherwise). Without a host
// the item simply stays on the bus, and the library registers it when a host appears.
struct QuietIndicator {
    AppIndicator parent;
};
struct QuietIndicatorClass {
    AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(QuietIndicator, quiet_indicator, APP_INDICATOR_TYPE)

void quiet_indicator_init(QuietIndicator*) {}

void quiet_indicator_class_init(QuietIndicatorClass* klass) {
    auto* base = reinterpret_cast<AppIndicatorClass*>(klass);
    base->fallback = [](AppIndicator*) -> GtkStatusIcon* { return nullptr; };
    base->unfallback = [](AppIndicator*, GtkStatusIcon*) {};
}

void build_tray() {
    if (!g_shell->ctx.icon) return;  // no default window icon: no tray icon
    auto dir = platform::instance_dir();
    std::string icon_dir = dir ? dir->string() : g_get_tmp_dir();
    std::string icon_path = icon_dir + "/morvex-tray.png";
    gdk_pixbuf_save(g_shell->ctx.icon, icon_path.c_str(), "png", nullptr, nullptr);

    GtkWidget* menu = gtk_menu_new();
    // A StatusNotifier icon has no left click, so the menu's first item brings the window back.
    GtkWidget* show = gtk_menu_item_new_with_label("Show Morvex");
    GtkWidget* quit = gtk_menu_item_new_with_label("Quit Morvex");
    g_signal_connect(show, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { show_main(); }), nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { quit_app(0); }), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_widget_show_all(menu);

    // what app_indicator_new_with_path does, with the quiet type
    g_shell->tray = APP_INDICATOR(g_object_new(quiet_indicator_get_type(), "id", g_shell->ctx.identifier.c_str(),
                                               "category", "ApplicationStatus", "icon-name", "morvex-tray",
                                               "icon-theme-path", icon_dir.c_str(), nullptr));
    app_indicator_set_title(g_shell->tray, std::string(kTrayTooltip).c_str());
    app_indicator_set_menu(g_shell->tray, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(g_shell->tray, show);
    app_indicator_set_status(g_shell->tray, APP_INDICATOR_STATUS_ACTIVE);
}

}  // namespace shell::gtk
