// The module that window mode loads: GTK windows with a WebKitGTK view each and the GTK loop; the
// dialog process loads it for its one GTK file chooser (file_dialog_process.cpp). It uses nothing of the program but header-only types, so it needs none of the
// program's symbols.
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/window/script_dialogs.h"
#include "shell/window_system.h"

namespace selvane::shell {

namespace {

// Pairs a window's label with its GtkWindow; it does not destroy the window, which GTK ends when
// closed.
class GtkShellWindow : public Window {
 public:
  GtkShellWindow(std::string label, GtkWindow* window) : label_(std::move(label)), window_(window) {}
  const std::string& label() const override { return label_; }
  void show() override { gtk_widget_show_all(GTK_WIDGET(window_)); }
  void set_focus() override { gtk_window_present(window_); }
  GtkWindow* gtk_window() const { return window_; }

 private:
  std::string label_;
  GtkWindow* window_;
};

// Joins with std::filesystem rules: an absolute b replaces a instead of being appended.
std::string join(const std::string& a, const std::string& b) {
  return (std::filesystem::path(a) / b).string();
}

// Only our own pages: a dropped file or a link elsewhere must not replace the page, nor receive the
// token.
gboolean keep_on_origin(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer user) {
  const auto* own = static_cast<const std::string*>(user);
  // Requests for a new window are always refused, whatever their address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decision types, such as responses, are left to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || std::string_view(uri).substr(0, own->size()) != *own) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Carries a chooser's answer from the asking thread to the GTK loop.
struct FileChooserAnswer {
  WebKitFileChooserRequest* request;  // a reference of its own
  std::optional<std::vector<std::string>> paths;
};

// A file input of the page (<input type="file">): shown through the program's dialogs, which never
// run a chooser in this process, and answered on the GTK thread.
gboolean run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer user) {
  // A copy of the shared pointer, so the thread keeps the dialogs object alive while it waits.
  auto dialogs = *static_cast<std::shared_ptr<desktop::Dialogs>*>(user);
  // Held until the answer is given on the loop, so the request outlives this handler's return.
  g_object_ref(request);
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
  // The dialogs call blocks until the user answers; waiting on the GTK thread would stop the loop
  // that must deliver it.
  std::thread([dialogs, request, multiple] {
    auto* answer = new FileChooserAnswer{request, std::nullopt};
    if (multiple) {
      answer->paths = dialogs->open_files("", {});
    } else if (auto path = dialogs->open_file("", {})) {
      answer->paths = std::vector<std::string>{std::move(*path)};
    }
    g_idle_add(
        +[](gpointer data) -> gboolean {
          std::unique_ptr<FileChooserAnswer> answer(static_cast<FileChooserAnswer*>(data));
          // No answer or an empty one cancels, so WebKit's request is answered either way.
          if (answer->paths && !answer->paths->empty()) {
            std::vector<const gchar*> files;
            for (const auto& p : *answer->paths) files.push_back(p.c_str());
            // select_files reads a null-terminated array of paths.
            files.push_back(nullptr);
            webkit_file_chooser_request_select_files(answer->request, files.data());
          } else {
            webkit_file_chooser_request_cancel(answer->request);
          }
          g_object_unref(answer->request);
          return G_SOURCE_REMOVE;
        },
        answer);
  }).detach();
  // TRUE claims the request, so WebKit shows no chooser of its own.
  return TRUE;
}

class GtkWindowSystem : public WindowSystem {
 public:

  // The first window with that label, or null when none has it.
  Window* get_window(std::string_view label) override {
    for (auto& w : windows_) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }

  int run() override {
    // Closing each window leads to its destroy handler, which counts it off and quits the loop
    // after the last.
    auto close_all = +[](gpointer data) -> gboolean {
      auto* self = static_cast<GtkWindowSystem*>(data);
      for (auto& w : self->windows_) gtk_window_close(w->gtk_window());
      return G_SOURCE_CONTINUE;
    };
    // A closed terminal (SIGHUP) ends the program as a quit does, not as a kill.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, close_all, this);
    // With no windows nothing would ever quit the loop, so it is not run and the result is 0 at
    // once.
    if (open_windows_ > 0) gtk_main();
    return 0;
  }

  std::expected<void, std::string> open(const Context& context, const std::string& origin,
                                        const std::string& token_script,
                                        std::shared_ptr<desktop::Dialogs> dialogs) override {
    // Views are given the address of this member, so it must be set before they are made and live
    // as long as they do.
    dialogs_ = std::move(dialogs);
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    // With identifier "app" the data go under the user data directory in app/webkit, and the cache
    // likewise under the cache directory.
    const std::string data_dir = join(join(g_get_user_data_dir(), context.identifier), "webkit");
    const std::string cache_dir = join(join(g_get_user_cache_dir(), context.identifier), "webkit");
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    GdkPixbuf* icon = nullptr;
    const auto& image = context.default_icon;
    // An icon is made only when rgba holds exactly width × height × 4 bytes, e.g. 1024 for 16×16;
    // with no destroy function the pixbuf reads image.rgba in place.
    if (image.width > 0 && image.rgba.size() == std::size_t{image.width} * image.height * 4) {
      icon = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr,
                                      nullptr);
    }

    for (const auto& config : context.windows) {
      // WebKit's URL patterns do not carry a port; the navigation policy keeps the view on our origin.
      WebKitUserContentManager* content = webkit_user_content_manager_new();
      // The pattern carries no port, so it admits any port on 127.0.0.1.
      const gchar* allow[] = {"http://127.0.0.1/*", nullptr};
      // Injected into the top frame at document start, so the token script runs before any script
      // of the page.
      WebKitUserScript* script =
          webkit_user_script_new(token_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);

      GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                "user-content-manager", content, nullptr));
      g_object_unref(content);
      WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
      webkit_settings_set_enable_developer_extras(settings, config.devtools ? TRUE : FALSE);
      webkit_settings_set_enable_javascript(settings, TRUE);

      use_titled_script_dialogs(WEBKIT_WEB_VIEW(view), context.product_name);

      // Every view shares the one dialogs pointer held by this object.
      g_signal_connect(view, "run-file-chooser", G_CALLBACK(run_file_chooser), &dialogs_);
      g_signal_connect_data(
          view, "decide-policy", G_CALLBACK(keep_on_origin), new std::string(origin + "/"),
          +[](gpointer user, GClosure*) { delete static_cast<std::string*>(user); }, G_CONNECT_DEFAULT);

      GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
      gtk_window_set_title(window, config.title.c_str());
      gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
      if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
      gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
      gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
      gtk_window_set_deletable(window, config.closable ? TRUE : FALSE);
      gtk_window_set_accept_focus(window, config.focus ? TRUE : FALSE);
      // The widget name is the window's label.
      gtk_widget_set_name(GTK_WIDGET(window), config.label.c_str());
      if (icon) gtk_window_set_icon(window, icon);
      gtk_container_add(GTK_CONTAINER(window), view);
      if (config.maximized) gtk_window_maximize(window);
      if (config.fullscreen) gtk_window_fullscreen(window);
      g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<GtkWindowSystem*>(data);
                         if (--self->open_windows_ == 0) gtk_main_quit();
                       }),
                       this);
      // Counted whether shown or not, so a hidden window keeps the loop running until it is
      // destroyed.
      ++open_windows_;

      // The configured url is taken relative to the origin.
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (origin + "/" + config.url).c_str());
      if (config.visible) gtk_widget_show_all(GTK_WIDGET(window));
      windows_.push_back(std::make_unique<GtkShellWindow>(config.label, window));
    }
    // These releases drop only this function's references; what the windows and views still use,
    // they hold on their own.
    if (icon) g_object_unref(icon);
    g_object_unref(web_context);
    return {};
  }

 private:
  std::shared_ptr<desktop::Dialogs> dialogs_;
  std::vector<std::unique_ptr<GtkShellWindow>> windows_;
  int open_windows_ = 0;
};

}  // namespace

}  // namespace selvane::shell

// Exported C entry point that hands out a new window system on the heap, which the caller then
// owns.
extern "C" __attribute__((visibility("default"))) selvane::shell::WindowSystem* selvane_make_window_system() {
  return new selvane::shell::GtkWindowSystem();
}
