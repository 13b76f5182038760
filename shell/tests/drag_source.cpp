// A test helper: a small window from which files and folders can be dragged
// together, as a file manager offers them (text/uri-list). The end-to-end
// tests drag from it onto the application with xdotool.
//
// usage: vesko-drag-source PATH...
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kX = 1300, kY = 100, kSize = 200;

// The URIs of the paths, ending in a null pointer.
std::vector<gchar*> uris;

void giveUris(GtkWidget* /*widget*/, GdkDragContext* /*context*/, GtkSelectionData* data,
              guint /*info*/, guint /*time*/, gpointer /*unused*/) {
  gtk_selection_data_set_uris(data, uris.data());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: vesko-drag-source PATH...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (!uri) {
      std::fprintf(stderr, "vesko-drag-source: %s is not an absolute path\n", argv[i]);
      return 2;
    }
    uris.push_back(uri);
  }
  uris.push_back(nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Vesko drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), kSize, kSize);
  gtk_window_move(GTK_WINDOW(window), kX, kY);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("drag me"));
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(giveUris), nullptr);
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  for (gchar* uri : uris) g_free(uri);
  return 0;
}
