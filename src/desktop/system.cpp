// What the desktop asks the system: the accessibility bus for a running screen reader and the GTK
// theme for high contrast. Kept apart from settings.cpp because only these need GIO and GTK.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "desktop/settings.h"

namespace bw::desktop {

bool screen_reader_active() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "ScreenReaderEnabled"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    bool on = false;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) on = g_variant_get_boolean(value);
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    g_object_unref(bus);
    return on;
}

bool high_contrast_active() {
    if (const char* theme = std::getenv("GTK_THEME"); theme && is_high_contrast_theme(theme)) return true;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-theme-name", &name, nullptr);
    bool on = name && is_high_contrast_theme(name);
    g_free(name);
    return on;
}

}  // namespace bw::desktop
