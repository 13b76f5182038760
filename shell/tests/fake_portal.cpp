// A test helper: the desktop portal's settings, as much of them as the
// application reads: org.freedesktop.appearance color-scheme, on the session
// bus the environment names. It answers Read and ReadOne with the scheme it
// was given; on SIGUSR1 it switches to the dark scheme and announces the
// change, as the portal does when the user switches the desktop to dark.
// It prints "ready" once it owns the portal's name.
//
// usage: vesko-fake-portal SCHEME   (0 no preference, 1 dark, 2 light)
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

constexpr const char* kPath = "/org/freedesktop/portal/desktop";

guint32 scheme = 0;
GDBusConnection* bus = nullptr;

void call(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
          const gchar* /*interface*/, const gchar* method, GVariant* parameters,
          GDBusMethodInvocation* invocation, gpointer /*data*/) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  g_variant_get(parameters, "(&s&s)", &space, &key);
  if (g_strcmp0(space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
    return;
  }
  GVariant* value = g_variant_new_uint32(scheme);
  // Read answers one variant deeper than ReadOne, as the portal does.
  if (g_strcmp0(method, "Read") == 0) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

GVariant* property(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                   const gchar* /*interface*/, const gchar* /*name*/, GError** /*error*/,
                   gpointer /*data*/) {
  return g_variant_new_uint32(2);
}

gboolean switchToDark(gpointer /*data*/) {
  scheme = 1;
  g_dbus_connection_emit_signal(bus, nullptr, kPath, "org.freedesktop.portal.Settings",
                                "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                              g_variant_new_uint32(scheme)),
                                nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesko-fake-portal SCHEME\n");
    return 2;
  }
  scheme = static_cast<guint32>(std::strtoul(argv[1], nullptr, 10));
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(kInterface, &error) : nullptr;
  if (!node) {
    std::fprintf(stderr, "vesko-fake-portal: %s\n", error->message);
    return 1;
  }
  static const GDBusInterfaceVTable table = {call, property, nullptr, {}};
  g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &table, nullptr, nullptr,
                                    &error);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "vesko-fake-portal: the portal's name is taken\n");
        std::exit(1);
      },
      nullptr, nullptr);
  g_unix_signal_add(SIGUSR1, switchToDark, nullptr);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  return 0;
}
