// The desktop window. Everything that touches GTK or WebKit runs on the GTK
// main thread. Operations run on a worker pool and their answers, like
// events and dialog requests, come back to the main thread through
// RunOnMain (an idle source), so a slow operation never freezes the window.
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "shell/assets.hpp"
#include "util/handle.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"

namespace norvale {
namespace {

using namespace std::chrono_literals;

constexpr const char* kScheme = "norvale";
constexpr const char* kStartUri = "norvale://app/index.html";
constexpr const char* kHandlerName = "norvale";
// Enough for every operation the interface runs at once; a worker held by an
// open dialog or a long scan does not starve the others below this bound.
constexpr size_t kMaxWorkers = 32;
// The page posts this operation back in smoke mode to report what it saw.
constexpr std::string_view kSmokeResultOp = "__smoke_result";

template <class T>
void UnrefObject(T* object) {
  g_object_unref(object);
}
template <class T>
using GObjectPtr = Handle<T, &UnrefObject<T>>;

void FreeChars(char* text) { g_free(text); }
using GCharsPtr = Handle<char, &FreeChars>;

void UnrefReply(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
using ReplyPtr = Handle<WebKitScriptMessageReply, &UnrefReply>;

bool EnvIs(const char* name, std::string_view value) {
  const char* set = std::getenv(name);
  return set != nullptr && value == set;
}

// ---------------------------------------------------------------------------
// Main-thread dispatch

using MainTask = std::move_only_function<void()>;

gboolean RunMainTask(gpointer data) {
  auto* task = static_cast<MainTask*>(data);
  try {
    (*task)();
  } catch (const std::exception& e) {
    Log("window: main-thread task failed: {}", e.what());
  } catch (...) {
    Log("window: main-thread task failed");
  }
  return G_SOURCE_REMOVE;
}

void DeleteMainTask(gpointer data) { std::unique_ptr<MainTask>(static_cast<MainTask*>(data)); }

// Queues `task` on the GTK main loop; callable from any thread. Tasks run in
// the order they were queued, so events reach the page in emission order.
// The task (and whatever it owns) is destroyed on the main thread, which
// keeps every GObject unref there.
void RunOnMain(MainTask task) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, RunMainTask,
                  std::make_unique<MainTask>(std::move(task)).release(), DeleteMainTask);
}

// Like RunOnMain, after `delay`.
void RunOnMainAfter(std::chrono::milliseconds delay, MainTask task) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), RunMainTask,
                     std::make_unique<MainTask>(std::move(task)).release(), DeleteMainTask);
}

// ---------------------------------------------------------------------------
// Worker pool

// Runs operations off the GTK thread. It starts a thread whenever every
// existing one is busy, up to a bound, because operations such as a scan or
// a file dialog may hold a worker for minutes; idle threads wait for the
// next task. Submit, WaitIdle and Stop are called from the main thread.
class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  explicit WorkerPool(size_t max_threads) : max_threads_(max_threads) {}
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // `task` must not throw.
  void Submit(Task task) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && threads_.size() < max_threads_) {
      // A known stack: operations run over data from outside.
      if (auto thread = Thread::Start([this] { Loop(); })) threads_.push_back(std::move(*thread));
    }
    work_cv_.notify_one();
  }

  // True once nothing is queued or running; waits at most `timeout`.
  bool WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return idle_cv_.wait_for(lock, timeout, [this] { return queue_.empty() && running_ == 0; });
  }

  // Runs what is still queued, then joins every thread.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (Thread& thread : threads_) thread.Join();
    threads_.clear();
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      work_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      Task task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      --running_;
      if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
    }
  }

  const size_t max_threads_;
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;
  std::deque<Task> queue_;
  std::vector<Thread> threads_;
  size_t idle_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
};

// ---------------------------------------------------------------------------
// Accelerators

struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

std::optional<guint> KeyFromName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string key(name);
  if (g_utf8_validate(key.c_str(), -1, nullptr) && g_utf8_strlen(key.c_str(), -1) == 1) {
    guint keyval = gdk_unicode_to_keyval(g_utf8_get_char(key.c_str()));
    // GTK matches letter accelerators by their lower-case keyval.
    return gdk_keyval_to_lower(keyval);
  }
  struct Alias {
    std::string_view name, gdk_name;
  };
  static constexpr Alias kAliases[] = {
      {"plus", "plus"},      {"space", "space"},
      {"esc", "Escape"},     {"escape", "Escape"},
      {"enter", "Return"},   {"return", "Return"},
      {"tab", "Tab"},        {"backspace", "BackSpace"},
      {"delete", "Delete"},  {"insert", "Insert"},
      {"up", "Up"},          {"down", "Down"},
      {"left", "Left"},      {"right", "Right"},
      {"home", "Home"},      {"end", "End"},
      {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
  };
  std::string lower = Lower(name);
  for (const Alias& alias : kAliases) {
    if (lower == alias.name) key = alias.gdk_name;
  }
  guint keyval = gdk_keyval_from_name(key.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return std::nullopt;
  return keyval;
}

// Reads the "CmdOrCtrl+Shift+E" form. The key is what follows the last '+',
// so "CmdOrCtrl++" binds the plus key. CmdOrCtrl means Control here; Cmd on
// its own, which has no Linux counterpart, maps to the Super key.
std::optional<Accelerator> ParseAccelerator(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t split = text.size() >= 2 && text.ends_with("++") ? text.size() - 2 : text.rfind('+');
  std::string_view key_name = split == std::string_view::npos ? text : text.substr(split + 1);
  std::string_view modifier_names =
      split == std::string_view::npos ? std::string_view() : text.substr(0, split);

  Accelerator accelerator;
  auto key = KeyFromName(key_name);
  if (!key) return std::nullopt;
  accelerator.key = *key;
  int modifiers = 0;
  while (!modifier_names.empty()) {
    size_t plus = modifier_names.find('+');
    std::string name = Lower(modifier_names.substr(0, plus));
    modifier_names = plus == std::string_view::npos ? "" : modifier_names.substr(plus + 1);
    if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control") {
      modifiers |= GDK_CONTROL_MASK;
    } else if (name == "shift") {
      modifiers |= GDK_SHIFT_MASK;
    } else if (name == "alt" || name == "option") {
      modifiers |= GDK_MOD1_MASK;
    } else if (name == "cmd" || name == "command" || name == "super" || name == "meta") {
      modifiers |= GDK_SUPER_MASK;
    } else {
      return std::nullopt;
    }
  }
  accelerator.modifiers = GdkModifierType(modifiers);
  return accelerator;
}

// ---------------------------------------------------------------------------
// Custom scheme

// Serves the embedded interface. The data is compiled into the binary and
// lives as long as the process, so the stream borrows it without a copy.
void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  static constexpr std::string_view kNotFound = "not found";
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset = FindAsset(path != nullptr ? path : "");
  std::string_view body = asset ? asset->data : kNotFound;
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  if (asset) {
    // The response wants a bare MIME type; the charset parameter would be
    // taken as part of the type.
    std::string_view mime = asset->mime_type.substr(0, asset->mime_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(mime).c_str());
  } else {
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---------------------------------------------------------------------------
// Script messages

struct Call {
  std::string op;
  Json args;
};

// The page posts JSON.stringify({op, args}); anything else is answered with
// an error rather than trusted.
Result<Call> ParseCall(JSCValue* message) {
  if (message == nullptr || !jsc_value_is_string(message)) {
    return Fail("malformed call: expected a JSON text");
  }
  GCharsPtr text(jsc_value_to_string(message));
  if (!text) return Fail("malformed call: expected a JSON text");
  Json parsed = Json::parse(text.get(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return Fail("malformed call: expected a JSON object");
  }
  auto op = parsed.find("op");
  if (op == parsed.end() || !op->is_string() || op->get_ref<const std::string&>().empty()) {
    return Fail("malformed call: missing operation name");
  }
  Call call{op->get<std::string>(), Json::array()};
  if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
    if (!args->is_array()) return Fail("malformed call: arguments must be an array");
    call.args = std::move(*args);
  }
  return call;
}

// A reply the page waits for, with the JavaScript context its answer value
// is created in. Only touched on the main thread; workers just carry it.
struct PendingReply {
  ReplyPtr reply;
  GObjectPtr<JSCContext> context;
};

std::string DumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

constexpr const char* kSmokeScript = R"js(
(async () => {
  const handler = window.webkit.messageHandlers.norvale;
  let value;
  try {
    value = await handler.postMessage(JSON.stringify({ op: 'AppVersion', args: [] }));
  } catch (err) {
    value = 'error: ' + (err && err.message ? err.message : String(err));
  }
  // Two frames, so the page has painted by the time the answer is reported.
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  handler.postMessage(JSON.stringify({ op: '__smoke_result', args: [value, document.title] }));
})();
undefined;
)js";

class WindowShell;

// ---------------------------------------------------------------------------
// Dialogs

enum class DialogKind { kFolder, kOpen, kSave };

struct DialogRequest {
  DialogKind kind = DialogKind::kOpen;
  std::string title;
  std::string default_name;
  std::vector<FileFilter> filters;
};

// One dialog a worker waits for. `Answer` may be called more than once (the
// user's response racing the window closing); the first answer wins.
struct PendingDialog {
  std::promise<std::string> promise;
  std::atomic<bool> answered{false};
  GObjectPtr<GtkFileChooserNative> native;  // main thread only

  void Answer(std::string path) {
    if (!answered.exchange(true)) promise.set_value(std::move(path));
  }
};

// Shows native file choosers for operations running on workers. The worker
// blocks until the user answers; closing the window answers every open or
// queued dialog with "" (cancelled) so no worker waits forever.
class NativeDialogs final : public Dialogs {
 public:
  explicit NativeDialogs(WindowShell& shell) : shell_(shell) {}

  Result<std::string> SelectFolder(const std::string& title) override {
    return Ask(DialogRequest{DialogKind::kFolder, title, "", {}});
  }
  Result<std::string> OpenFile(const std::string& title,
                               const std::vector<FileFilter>& filters) override {
    return Ask(DialogRequest{DialogKind::kOpen, title, "", filters});
  }
  Result<std::string> SaveFile(const std::string& title, const std::string& default_name,
                               const std::vector<FileFilter>& filters) override {
    return Ask(DialogRequest{DialogKind::kSave, title, default_name, filters});
  }

  // Main thread: opens the chooser for `pending` unless it was answered.
  void Show(const std::shared_ptr<PendingDialog>& pending, const DialogRequest& request,
            GtkWindow* parent);
  // Main thread, once, when the window goes away.
  void CancelAll();

 private:
  Result<std::string> Ask(DialogRequest request);
  static void OnResponse(GtkNativeDialog* dialog, gint response, gpointer data);

  WindowShell& shell_;
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::shared_ptr<PendingDialog>> pending_;
};

// ---------------------------------------------------------------------------
// The window

class WindowShell : public std::enable_shared_from_this<WindowShell> {
 public:
  struct Private {};
  WindowShell(Private, App& app, const Dispatcher& dispatcher)
      : app_(app),
        dispatcher_(dispatcher),
        smoke_(EnvIs("NORVALE_SMOKE_CALL", "1")),
        menu_bar_(app.BuildApplicationMenu()),
        dialogs_(*this) {}

  // Builds the window and its web view; they exist once this returns.
  static std::shared_ptr<WindowShell> Create(App& app, const Dispatcher& dispatcher) {
    auto shell = std::make_shared<WindowShell>(Private{}, app, dispatcher);
    shell->BuildWindow();
    return shell;
  }

  // What the App uses to reach the interface; safe to keep after the window
  // is gone, when every call does nothing.
  ShellContext Context() {
    std::weak_ptr<WindowShell> weak = weak_from_this();
    ShellContext context;
    context.emit = [weak](const std::string& name, const Json& data) {
      if (auto shell = weak.lock()) shell->Emit(name, data);
    };
    context.dialogs = &dialogs_;
    context.quit = [weak] {
      if (auto shell = weak.lock(); shell && !shell->closed_) {
        RunOnMain([shell] { shell->Close(); });
      }
    };
    return context;
  }

  void Load() {
    webkit_web_view_load_uri(view_, kStartUri);
    gtk_widget_show_all(window_);
  }

  // Main thread, after the main loop has returned: lets every running call
  // finish. Answers queued on the main loop still run, and see the window
  // closed.
  void Finish() {
    auto pump = [] {
      for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
      }
    };
    while (!pool_.WaitIdle(20ms)) pump();
    pool_.Stop();
    pump();
  }

  // Main thread: drops the references to GTK objects so they are finalized
  // here, whichever thread lets go of the shell last.
  void Release() {
    if (content_manager_) g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
    content_manager_.Reset();
    accel_group_.Reset();
    web_context_.Reset();
  }

  bool closed() const { return closed_.load(std::memory_order_acquire); }
  NativeDialogs& dialogs() { return dialogs_; }
  GtkWindow* window() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }

 private:
  void BuildWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Norvale");
    gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 800);
    gtk_widget_set_size_request(window_, 960, 600);
    g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);

    accel_group_ = GObjectPtr<GtkAccelGroup>(gtk_accel_group_new());
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_.get());

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_box_pack_start(GTK_BOX(box), BuildMenuBar(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), BuildWebView(), TRUE, TRUE, 0);
  }

  GtkWidget* BuildWebView() {
    // Local storage holds the interface's state between runs, so the data
    // manager gets fixed folders of the application's own.
    GCharsPtr data_dir(g_build_filename(g_get_user_data_dir(), "norvale", "webview", nullptr));
    GCharsPtr cache_dir(g_build_filename(g_get_user_cache_dir(), "norvale", "webview", nullptr));
    GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
    web_context_ = GObjectPtr<WebKitWebContext>(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));
    webkit_web_context_register_uri_scheme(web_context_.get(), kScheme, OnSchemeRequest, nullptr,
                                           nullptr);
    // Secure, or the page lacks secure-context features; CORS-enabled, or the
    // bundler's crossorigin module scripts are refused.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    content_manager_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    g_signal_connect(content_manager_.get(), "script-message-with-reply-received::norvale",
                     G_CALLBACK(OnScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(),
                                                                           kHandlerName, nullptr);

    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                "user-content-manager", content_manager_.get(), nullptr));
    view_ = WEBKIT_WEB_VIEW(view);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, EnvIs("NORVALE_DEVTOOLS", "1"));
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
    return view;
  }

  // --- Menus ---------------------------------------------------------------

  GtkWidget* BuildMenuBar() {
    GtkWidget* bar = gtk_menu_bar_new();
    for (Menu& menu : menu_bar_) {
      GtkWidget* top = gtk_menu_item_new_with_label(menu.label.c_str());
      GtkWidget* submenu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(submenu), accel_group_.get());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
      switch (menu.role) {
        case MenuRole::kApplication:
          AddItem(submenu, "About Norvale", "", [this] { ShowAbout(); });
          AddSeparator(submenu);
          AddItem(submenu, "Quit", "CmdOrCtrl+Q", [this] { Close(); });
          break;
        case MenuRole::kEdit:
          AddEditItem(submenu, "Undo", "CmdOrCtrl+Z", WEBKIT_EDITING_COMMAND_UNDO);
          AddEditItem(submenu, "Redo", "CmdOrCtrl+Shift+Z", WEBKIT_EDITING_COMMAND_REDO);
          AddSeparator(submenu);
          AddEditItem(submenu, "Cut", "CmdOrCtrl+X", WEBKIT_EDITING_COMMAND_CUT);
          AddEditItem(submenu, "Copy", "CmdOrCtrl+C", WEBKIT_EDITING_COMMAND_COPY);
          AddEditItem(submenu, "Paste", "CmdOrCtrl+V", WEBKIT_EDITING_COMMAND_PASTE);
          // No accelerator: a bare Delete key must keep working in text
          // fields the way the page handles it.
          AddEditItem(submenu, "Delete", "", "Delete");
          AddSeparator(submenu);
          AddEditItem(submenu, "Select All", "CmdOrCtrl+A", WEBKIT_EDITING_COMMAND_SELECT_ALL);
          break;
        case MenuRole::kWindow:
          AddItem(submenu, "Minimize", "CmdOrCtrl+M", [this] {
            if (window_ != nullptr) gtk_window_iconify(GTK_WINDOW(window_));
          });
          AddItem(submenu, "Full Screen", "F11", [this] { ToggleFullscreen(); });
          break;
        case MenuRole::kCustom:
          for (MenuItem& item : menu.items) {
            if (item.IsSeparator()) {
              AddSeparator(submenu);
            } else {
              // The handlers only queue an event, so they run right here on
              // the main thread.
              AddItem(submenu, item.label.c_str(), item.accelerator, [&item] {
                if (item.on_click) item.on_click();
              });
            }
          }
          break;
      }
    }
    return bar;
  }

  void AddSeparator(GtkWidget* submenu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), gtk_separator_menu_item_new());
  }

  void AddItem(GtkWidget* submenu, const char* label, const std::string& accelerator,
               std::function<void()> action) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    if (!accelerator.empty()) {
      if (auto parsed = ParseAccelerator(accelerator)) {
        gtk_widget_add_accelerator(item, "activate", accel_group_.get(), parsed->key,
                                   parsed->modifiers, GTK_ACCEL_VISIBLE);
      } else {
        Log("window: menu item \"{}\": unknown accelerator \"{}\"", label, accelerator);
      }
    }
    // The deque never moves its elements, so the pointer stays valid for as
    // long as the menu exists.
    actions_.push_back(std::move(action));
    g_signal_connect(item, "activate", G_CALLBACK(OnMenuActivate), &actions_.back());
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
  }

  void AddEditItem(GtkWidget* submenu, const char* label, const std::string& accelerator,
                   const char* command) {
    AddItem(submenu, label, accelerator, [this, command] {
      if (view_ != nullptr) webkit_web_view_execute_editing_command(view_, command);
    });
  }

  static void OnMenuActivate(GtkMenuItem*, gpointer data) {
    try {
      (*static_cast<std::function<void()>*>(data))();
    } catch (const std::exception& e) {
      Log("window: menu action failed: {}", e.what());
    } catch (...) {
      Log("window: menu action failed");
    }
  }

  void ShowAbout() {
    if (window_ == nullptr) return;
    std::string version = app_.AppVersion();
    gtk_show_about_dialog(GTK_WINDOW(window_), "program-name", "Norvale", "comments",
                          "Local-first API inspector", "version", version.c_str(), nullptr);
  }

  void ToggleFullscreen() {
    if (window_ == nullptr) return;
    if (fullscreen_) {
      gtk_window_unfullscreen(GTK_WINDOW(window_));
    } else {
      gtk_window_fullscreen(GTK_WINDOW(window_));
    }
  }

  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<WindowShell*>(data)->fullscreen_ =
        (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  // --- Lifetime ------------------------------------------------------------

  // Main thread. Deferred callers go through RunOnMain: destroying the view
  // inside one of its own signal handlers is not safe.
  void Close() {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  static void OnDestroy(GtkWidget*, gpointer data) {
    auto* shell = static_cast<WindowShell*>(data);
    shell->closed_.store(true, std::memory_order_release);
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    shell->dialogs_.CancelAll();
    gtk_main_quit();
  }

  // --- Events --------------------------------------------------------------

  void Emit(const std::string& name, const Json& data) {
    if (closed()) return;
    std::string script = "window.__norvaleEvent && window.__norvaleEvent(" + DumpJson(Json(name)) +
                         ", " + DumpJson(data) + ")";
    RunOnMain([shell = shared_from_this(), script = std::move(script)] {
      if (shell->view_ == nullptr) return;
      webkit_web_view_evaluate_javascript(shell->view_, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }

  // --- Bridge --------------------------------------------------------------

  static gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<WindowShell*>(data)->HandleMessage(message, reply);
    // Handled: the reply is answered, now or later, by us.
    return TRUE;
  }

  void HandleMessage(JSCValue* message, WebKitScriptMessageReply* raw_reply) {
    PendingReply reply{ReplyPtr(webkit_script_message_reply_ref(raw_reply)), {}};
    try {
      if (message != nullptr) {
        reply.context = GObjectPtr<JSCContext>(
            static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message))));
      }
      Result<Call> call = ParseCall(message);
      if (!call) return Deliver(reply, Fail(call.error()));
      if (smoke_ && call->op == kSmokeResultOp) return FinishSmoke(reply, call->args);
      if (closed()) return Deliver(reply, Fail("the window is closing"));
      pool_.Submit([shell = shared_from_this(), call = std::move(*call),
                    reply = std::move(reply)]() mutable {
        Result<std::string> answer = shell->RunCall(call);
        RunOnMain([shell, reply = std::move(reply), answer = std::move(answer)] {
          shell->Deliver(reply, answer);
        });
      });
    } catch (const std::exception& e) {
      Log("window: script message: {}", e.what());
      if (reply.reply) Deliver(reply, Fail(std::string("internal error: ") + e.what()));
    } catch (...) {
      Log("window: script message failed");
      if (reply.reply) Deliver(reply, Fail("internal error"));
    }
  }

  // Worker thread. The answer text is built here so large results are
  // serialised off the main thread.
  Result<std::string> RunCall(const Call& call) const {
    try {
      Result<Json> result = dispatcher_.Call(call.op, call.args);
      if (!result) return Fail(result.error());
      return DumpJson(*result);
    } catch (const std::exception& e) {
      return Fail(std::string("internal error: ") + e.what());
    } catch (...) {
      return Fail("internal error");
    }
  }

  // Main thread. The reply and its context are our own references, so
  // answering is safe even once the view is gone; the page just never sees it.
  void Deliver(const PendingReply& reply, const Result<std::string>& answer) {
    if (!reply.reply) return;
    if (!answer || !reply.context) {
      std::string message = answer ? "internal error: no script context" : answer.error().message;
      webkit_script_message_reply_return_error_message(reply.reply.get(), message.c_str());
      return;
    }
    if (closed()) {
      webkit_script_message_reply_return_error_message(reply.reply.get(), "the window is closed");
      return;
    }
    GObjectPtr<JSCValue> value(jsc_value_new_string(reply.context.get(), answer->c_str()));
    webkit_script_message_reply_return_value(reply.reply.get(), value.get());
  }

  // --- Smoke mode ----------------------------------------------------------

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* shell = static_cast<WindowShell*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !shell->smoke_ || shell->smoke_started_) return;
    shell->smoke_started_ = true;
    webkit_web_view_evaluate_javascript(view, kSmokeScript, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }

  void FinishSmoke(const PendingReply& reply, const Json& args) {
    auto text = [&args](size_t i) {
      if (!args.is_array() || i >= args.size()) return std::string();
      return args[i].is_string() ? args[i].get<std::string>() : DumpJson(args[i]);
    };
    std::printf("smoke: %s\nsmoke title: %s\n", text(0).c_str(), text(1).c_str());
    std::fflush(stdout);
    Deliver(reply, std::string("null"));
    // The pause leaves time for a screenshot of the loaded page.
    RunOnMainAfter(2s, [shell = shared_from_this()] { shell->Close(); });
  }

  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer) {
    Log("window: loading {} failed: {}", uri != nullptr ? uri : "",
        error != nullptr ? error->message : "unknown error");
    return FALSE;
  }

  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer) {
    Log("window: web process terminated ({})",
        reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other reason");
  }

  App& app_;
  const Dispatcher& dispatcher_;
  const bool smoke_;
  std::atomic<bool> closed_{false};

  // Main thread only. The window and view are owned by GTK (the toplevel
  // holds them); the pointers are cleared when the window is destroyed.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GObjectPtr<GtkAccelGroup> accel_group_;
  MenuBar menu_bar_;
  std::deque<std::function<void()>> actions_;
  bool fullscreen_ = false;
  bool smoke_started_ = false;

  WorkerPool pool_{kMaxWorkers};
  NativeDialogs dialogs_;
};

// ---------------------------------------------------------------------------
// Dialogs, continued

Result<std::string> NativeDialogs::Ask(DialogRequest request) {
  // The main thread would wait for itself.
  if (g_main_context_is_owner(g_main_context_default())) {
    return Fail("file dialogs cannot be opened from the window's own thread");
  }
  auto pending = std::make_shared<PendingDialog>();
  std::future<std::string> answer = pending->promise.get_future();
  {
    std::lock_guard lock(mu_);
    if (closed_) return std::string();
    pending_.push_back(pending);
  }
  RunOnMain([shell = shell_.shared_from_this(), pending, request = std::move(request)] {
    shell->dialogs().Show(pending, request, shell->window());
  });
  std::string path = answer.get();
  {
    std::lock_guard lock(mu_);
    std::erase(pending_, pending);
  }
  return path;
}

void NativeDialogs::Show(const std::shared_ptr<PendingDialog>& pending,
                         const DialogRequest& request, GtkWindow* parent) {
  if (pending->answered) return;
  if (parent == nullptr) return pending->Answer("");
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  switch (request.kind) {
    case DialogKind::kFolder:
      action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      accept = "_Select";
      break;
    case DialogKind::kOpen: break;
    case DialogKind::kSave:
      action = GTK_FILE_CHOOSER_ACTION_SAVE;
      accept = "_Save";
      break;
  }
  pending->native = GObjectPtr<GtkFileChooserNative>(
      gtk_file_chooser_native_new(request.title.c_str(), parent, action, accept, "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->native.get());
  if (request.kind == DialogKind::kSave) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.default_name.empty()) {
      gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
    }
  }
  for (const FileFilter& filter : request.filters) {
    // Floating: the chooser takes ownership.
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    std::string_view patterns = filter.pattern;
    while (!patterns.empty()) {
      size_t semicolon = patterns.find(';');
      std::string glob(patterns.substr(0, semicolon));
      patterns = semicolon == std::string_view::npos ? "" : patterns.substr(semicolon + 1);
      std::erase_if(glob, [](unsigned char c) { return std::isspace(c); });
      if (!glob.empty()) gtk_file_filter_add_pattern(gtk_filter, glob.c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->native.get()), TRUE);
  // The signal holds a raw pointer; `pending_` keeps the object alive until
  // the worker has its answer, and it is answered at the latest by CancelAll.
  g_signal_connect(pending->native.get(), "response", G_CALLBACK(OnResponse), pending.get());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->native.get()));
}

void NativeDialogs::OnResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharsPtr chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (chosen) path = chosen.get();
  }
  g_signal_handlers_disconnect_by_data(dialog, data);
  // Dropped after this emission has finished, still on the main thread.
  RunOnMain([native = std::move(pending->native)] {});
  pending->Answer(std::move(path));
}

void NativeDialogs::CancelAll() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (const std::shared_ptr<PendingDialog>& pending : pending_) {
    if (pending->native) {
      g_signal_handlers_disconnect_by_data(pending->native.get(), pending.get());
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(pending->native.get()));
      RunOnMain([native = std::move(pending->native)] {});
    }
    pending->Answer("");
  }
}

}  // namespace

bool HasDisplay() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

Status RunWindow(App& app, const Dispatcher& dispatcher) {
  g_set_prgname("norvale");
  g_set_application_name("Norvale");
  if (!gtk_init_check(nullptr, nullptr)) return Fail("cannot open display");

  std::shared_ptr<WindowShell> shell = WindowShell::Create(app, dispatcher);
  app.Startup(shell->Context(), StartupMode::kFull);
  shell->Load();
  gtk_main();

  // Cancel running scans and requests first, so draining the calls does
  // not wait for the longest of them; then drain; then close.
  app.ctx().Cancel();
  shell->Finish();
  app.Shutdown();
  shell->Release();
  return Ok();
}

}  // namespace norvale
