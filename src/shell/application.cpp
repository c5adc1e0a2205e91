#include "shell/application.h"

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/answer_file_dialogs.h"
#include "shell/bridge.h"
#include "shell/dialog_calls.h"
#include "shell/script_dialogs.h"
#include "shell/gtk_dialogs.h"
#include "shell/server.h"
#include "shell/token.h"
#include "util/log.h"

namespace selvane::shell {

namespace {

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

// Headless runs end on SIGINT or SIGTERM. The handler only writes to a pipe (async-signal-safe), so
// it works whichever thread the signal lands on.
int stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(stop_pipe[1], &byte, 1);
}

std::string join(const std::string& a, const std::string& b) {
  return (std::filesystem::path(a) / b).string();
}

}  // namespace

struct Application::Impl {
  bool headless = false;
  Context context;
  std::string token;
  std::unique_ptr<Server> server;
  std::shared_ptr<desktop::Dialogs> dialogs;
  GtkDialogs* gtk_dialogs = nullptr;  // the same object as `dialogs` when there is a window
  std::vector<std::unique_ptr<GtkShellWindow>> windows;
  SetupHook hook;
  int open_windows = 0;

  int run_headless() {
    const auto url = server->origin() + "/index.html#token=" + token;
    std::fprintf(stdout, "%s\n", url.c_str());
    std::fflush(stdout);
    if (::pipe(stop_pipe) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    char byte = 0;
    while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    return 0;
  }

  int run_window() {
    auto close_all = +[](gpointer data) -> gboolean {
      auto* self = static_cast<Impl*>(data);
      for (auto& w : self->windows) gtk_window_close(w->gtk_window());
      return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGINT, close_all, this);
    g_unix_signal_add(SIGTERM, close_all, this);
    if (open_windows > 0) gtk_main();
    if (gtk_dialogs) gtk_dialogs->shutdown();
    return 0;
  }

  std::expected<void, std::string> create_windows() {
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    const std::string data_dir = join(join(g_get_user_data_dir(), context.identifier), "webkit");
    const std::string cache_dir = join(join(g_get_user_cache_dir(), context.identifier), "webkit");
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    const std::string origin = server->origin();
    GdkPixbuf* icon = nullptr;
    if (context.default_icon.rgba.size() ==
            std::size_t{context.default_icon.width} * context.default_icon.height * 4 &&
        context.default_icon.width > 0) {
      icon = gdk_pixbuf_new_from_data(context.default_icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                      static_cast<int>(context.default_icon.width),
                                      static_cast<int>(context.default_icon.height),
                                      static_cast<int>(context.default_icon.width * 4), nullptr, nullptr);
    }

    for (const auto& config : context.windows) {
      // The token reaches the page through a user script, never through the URL. WebKit's URL
      // patterns do not carry a port; the navigation policy below keeps the view on our origin.
      WebKitUserContentManager* content = webkit_user_content_manager_new();
      const gchar* allow[] = {"http://127.0.0.1/*", nullptr};
      const std::string token_script = token_user_script(token);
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

      auto* origin_copy = new std::string(origin + "/");
      g_signal_connect_data(
          view, "decide-policy",
          G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                         gpointer user) -> gboolean {
            const auto* own = static_cast<const std::string*>(user);
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
              webkit_policy_decision_ignore(decision);
              return TRUE;
            }
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Only our own pages: a dropped file or a link elsewhere must not replace the page, nor
            // receive the token.
            if (uri == nullptr || std::string_view(uri).substr(0, own->size()) != *own) {
              webkit_policy_decision_ignore(decision);
              return TRUE;
            }
            return FALSE;
          }),
          origin_copy, +[](gpointer user, GClosure*) { delete static_cast<std::string*>(user); },
          G_CONNECT_DEFAULT);

      GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
      gtk_window_set_title(window, config.title.c_str());
      gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
      if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
      gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
      gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
      gtk_window_set_deletable(window, config.closable ? TRUE : FALSE);
      gtk_window_set_accept_focus(window, config.focus ? TRUE : FALSE);
      gtk_widget_set_name(GTK_WIDGET(window), config.label.c_str());
      if (icon) gtk_window_set_icon(window, icon);
      gtk_container_add(GTK_CONTAINER(window), view);
      if (config.maximized) gtk_window_maximize(window);
      if (config.fullscreen) gtk_window_fullscreen(window);
      g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         if (--self->open_windows == 0) gtk_main_quit();
                       }),
                       this);
      ++open_windows;

      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (origin + "/" + config.url).c_str());
      if (config.visible) gtk_widget_show_all(GTK_WIDGET(window));
      if (gtk_dialogs && windows.empty()) gtk_dialogs->set_parent(window);
      windows.push_back(std::make_unique<GtkShellWindow>(config.label, window));
    }
    if (icon) g_object_unref(icon);
    g_object_unref(web_context);
    return {};
  }
};

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Application::~Application() {
  if (impl_->server) impl_->server->stop();
}

Window* Application::get_window(std::string_view label) {
  for (auto& w : impl_->windows) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

int Application::run() {
  if (impl_->hook) impl_->hook(*this);
  const int status = impl_->headless ? impl_->run_headless() : impl_->run_window();
  impl_->server->stop();
  return status;
}

std::string Application::origin() const { return impl_->server->origin(); }

ApplicationBuilder::ApplicationBuilder(bool headless) : headless_(headless) {
  if (headless_) {
    dialogs_ = AnswerFileDialogs::from_environment();
  } else {
    dialogs_ = std::make_shared<GtkDialogs>();
  }
}

ApplicationBuilder::~ApplicationBuilder() = default;

desktop::Dialogs& ApplicationBuilder::dialogs() { return *dialogs_; }

void ApplicationBuilder::invoke_handler(desktop::CommandHandler handler) { handler_ = std::move(handler); }

void ApplicationBuilder::setup(SetupHook hook) { hook_ = std::move(hook); }

std::expected<std::unique_ptr<Application>, std::string> ApplicationBuilder::build(Context context) {
  auto impl = std::make_unique<Application::Impl>();
  impl->headless = headless_;
  impl->dialogs = dialogs_;
  impl->gtk_dialogs = headless_ ? nullptr : static_cast<GtkDialogs*>(dialogs_.get());
  impl->hook = std::move(hook_);
  auto token = make_token();
  if (!token) return std::unexpected(token.error());
  impl->token = std::move(*token);

  ServerOptions options;
  options.assets = context.assets;
  options.token = impl->token;
  options.handler = with_dialog_calls(std::move(handler_), dialogs_);
  options.preferred_port = headless_ ? 0 : kPreferredPort;
  auto server = Server::start(std::move(options));
  if (!server) return std::unexpected(server.error());
  impl->server = std::move(*server);
  if (!headless_ && impl->server->port() != kPreferredPort) {
    log::warn("selvane::shell",
              "The preferred port is taken; the page's saved settings are not available this time",
              {{"port", std::to_string(kPreferredPort)}});
  }
  impl->context = std::move(context);

  if (!headless_) {
    if (auto created = impl->create_windows(); !created) {
      impl->server->stop();
      return std::unexpected(created.error());
    }
  }
  return std::make_unique<Application>(std::move(impl));
}

}  // namespace selvane::shell
