// The peer of the program's idle, memory and start-up figures: one plain
// WebKitGTK window of the popover's size showing a page file, with nothing of
// the program around it (no page API, no scheme handler, no tray, no audio).
//
//   bare_window PAGE.html
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_window PAGE.html\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GFile* page = g_file_new_for_commandline_arg(argv[1]);
  char* uri = g_file_get_uri(page);
  g_object_unref(page);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK window");
  gtk_window_set_default_size(GTK_WINDOW(window), 364, 584);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
