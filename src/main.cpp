// Process entry: `norvale` opens the window (or, without a display, the local
// server); `norvale serve` serves the UI over loopback HTTP; `norvale call`
// runs one operation and prints its JSON result.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/call_line.hpp"
#include "bridge/dispatcher.hpp"
#include "shell/serve_server.hpp"
#include "util/json_io.hpp"
#include "util/log.hpp"

#include <unistd.h>

#include <filesystem>

namespace norvale {
namespace {

// The command line has nobody to ask: dialogs fail instead of blocking.
class NoDialogs final : public Dialogs {
 public:
  Result<std::string> SelectFolder(const std::string&) override { return Unavailable(); }
  Result<std::string> OpenFile(const std::string&, const std::vector<FileFilter>&) override {
    return Unavailable();
  }
  Result<std::string> SaveFile(const std::string&, const std::string&,
                               const std::vector<FileFilter>&) override {
    return Unavailable();
  }

 private:
  static Result<std::string> Unavailable() {
    return Fail("dialogs are not available from the command line");
  }
};

std::unique_ptr<App> NewAppOrExit() {
  auto app = App::New();
  if (!app) {
    Log("init app: {}", app.error().message);
    std::exit(1);
  }
  return std::move(*app);
}

// `norvale call` reads its own words: CLI11 would split a JSON array
// argument at its commas and take flags only before the arguments.
int RunCall(const std::vector<std::string>& words) {
  auto line = ParseCallLine(words);
  if (!line) {
    std::cerr << line.error().message << "\n" << CallUsage();
    return 1;
  }
  if (line->help) {
    std::cout << CallUsage();
    return 0;
  }
  // Interrupting the call cancels its work, so a running scan's php is
  // killed with its process group instead of being left behind.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<App> app = NewAppOrExit();
  std::thread([ctx = app->ctx(), signals] {
    int received = 0;
    sigwait(&signals, &received);
    ctx.Cancel();
  }).detach();
  Dispatcher dispatcher;
  RegisterOperations(*app, dispatcher);
  if (line->list) {
    std::cout << ListOperations(dispatcher);
    app->Shutdown();
    return 0;
  }
  const std::string& op = line->operation;
  const Json& args = line->args;
  bool events = line->events;
  NoDialogs dialogs;
  ShellContext context;
  context.dialogs = &dialogs;
  if (events) {
    context.emit = [](const std::string& name, const Json& data) {
      std::string text = DumpJson(Json{{"event", name}, {"data", data}}) + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    };
  }
  app->Startup(std::move(context), StartupMode::kSingleCall);
  auto result = dispatcher.Call(op, args);
  app->Shutdown();
  if (!result) {
    std::cerr << result.error().message << "\n";
    return 1;
  }
  std::cout << DumpJson(*result) << "\n";
  return 0;
}

int RunServe(int port) {
  // Signals are taken by one waiting thread so shutdown runs in order.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<App> app = NewAppOrExit();
  Dispatcher dispatcher;
  RegisterOperations(*app, dispatcher);
  ServeServer server(dispatcher, ServeOptions{.port = port});
  auto bound = server.Start();
  if (!bound) {
    Log("serve: {}", bound.error().message);
    app->Shutdown();
    return 1;
  }
  ShellContext context;
  context.emit = server.Sink();
  context.dialogs = &server.dialogs();
  context.quit = [&server] { server.RequestStop(); };
  app->Startup(std::move(context), StartupMode::kFull);
  std::cout << "Norvale is serving at " << server.Url() << std::endl;

  std::thread([&server, signals] {
    int received = 0;
    sigwait(&signals, &received);
    server.RequestStop();
  }).detach();
  server.Wait();
  // Cancel running scans and requests first (their children are killed),
  // so that draining the calls in flight does not wait for the longest of
  // them; then stop serving; then close the database.
  app->ctx().Cancel();
  server.Stop();
  app->Shutdown();
  return 0;
}

bool HasDisplay() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Replaces this process with the window program installed beside it;
// returns only when that program cannot be started.
void ExecWindow(char** argv) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  std::filesystem::path window = self.parent_path() / "norvale-window";
  if (access(window.c_str(), X_OK) != 0) return;
  argv[0] = const_cast<char*>(window.c_str());
  execv(window.c_str(), argv);
  Log("window: start {}: {}", window.string(), std::strerror(errno));
}

int RunDefault(char** argv) {
  if (!HasDisplay()) {
    std::cout << "No display found; serving the user interface to a browser instead." << std::endl;
    return RunServe(0);
  }
#ifdef NORVALE_HAVE_WINDOW
  ExecWindow(argv);
#else
  (void)argv;
#endif
  std::cout << "The window program is not available; serving the user interface to a browser instead."
            << std::endl;
  return RunServe(0);
}

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "call") {
    return norvale::RunCall(std::vector<std::string>(argv + 2, argv + argc));
  }
  CLI::App cli{"Norvale: local-first API inspector for Laravel projects", "norvale"};
  bool show_version = false;
  cli.add_flag("--version", show_version, "Print the version and exit");
  cli.require_subcommand(0, 1);

  int port = 0;
  CLI::App* serve = cli.add_subcommand("serve", "Serve the user interface on 127.0.0.1");
  serve->add_option("--port", port, "TCP port (0 picks a free one)");

  // Listed for --help; its words are read by RunCall above.
  cli.add_subcommand("call", "Run one operation and print its JSON result (call --help)");

  CLI11_PARSE(cli, argc, argv);
  if (show_version) {
    std::cout << NORVALE_VERSION_STRING << "\n";
    return 0;
  }
  if (*serve) return norvale::RunServe(port);
  return norvale::RunDefault(argv);
}
