#include "platform/gtk/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace vesko::shell {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The portal's color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
void applyColorScheme(GVariant* value) {
  // Read wraps the value in one variant more than ReadOne and the signal do.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    guint32 scheme = g_variant_get_uint32(inner);
    // With no preference GTK's own settings stand.
    if (scheme == 1 || scheme == 2) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                   scheme == 1 ? TRUE : FALSE, nullptr);
    }
  }
  g_variant_unref(inner);
}

void onSettingChanged(GDBusProxy* /*proxy*/, const gchar* /*sender*/, const gchar* signal,
                      GVariant* parameters, gpointer /*data*/) {
  if (g_strcmp0(signal, "SettingChanged") != 0) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) {
    applyColorScheme(value);
  }
  g_variant_unref(value);
}

void onRead(GObject* source, GAsyncResult* result, gpointer /*data*/) {
  GVariant* answer = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, nullptr);
  if (!answer) return;  // no portal, or one without the setting
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  applyColorScheme(value);
  g_variant_unref(value);
  g_variant_unref(answer);
}

void onProxy(GObject* /*source*/, GAsyncResult* result, gpointer /*data*/) {
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, nullptr);
  if (!proxy) return;
  // The proxy lives as long as the application, to hear later changes.
  g_signal_connect(proxy, "g-signal", G_CALLBACK(onSettingChanged), nullptr);
  g_dbus_proxy_call(proxy, "Read", g_variant_new("(ss)", kAppearance, kColorScheme),
                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, onRead, nullptr);
}

}  // namespace

bool themeNamesDark(std::string_view theme) {
  return theme.ends_with(":dark") || theme.ends_with("-dark") || theme.ends_with("-Dark");
}

void followDesktopColorScheme() {
  if (const char* theme = g_getenv("GTK_THEME")) {
    // The theme asked for by name decides; the portal does not overrule it.
    if (themeNamesDark(theme)) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
    return;
  }
  // Without a session bus there is no portal to ask (and no bus is started
  // for one).
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr,
                           kPortal, kPortalPath, kSettings, nullptr, onProxy, nullptr);
}

}  // namespace vesko::shell
