// Baseline for the start-up benchmark: the smallest WebKitGTK window, with
// nothing of ours in it. Quits after the page has loaded when
// BARE_WEBVIEW_QUIT_AFTER_LOAD is set, so exec-to-ready can be timed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

static void OnLoad(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("ready\n");
  std::fflush(stdout);
  if (std::getenv("BARE_WEBVIEW_QUIT_AFTER_LOAD") != nullptr) gtk_main_quit();
}

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoad), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<html><body>baseline</body></html>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
