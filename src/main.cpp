// Process entry: `norvale` opens the window (or, without a display, the local
// server); `norvale serve` serves the UI over loopback HTTP; `norvale call`
// runs one operation and prints its JSON result.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "shell/serve_server.hpp"
#include "util/log.hpp"
#include "workflows/headless.hpp"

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

int RunCall(const std::string& op, const std::vector<std::string>& raw_args, bool events) {
  Json args = Json::array();
  for (size_t i = 0; i < raw_args.size(); ++i) {
    Json arg = Json::parse(raw_args[i], nullptr, false);
    if (arg.is_discarded()) {
      std::cerr << "argument " << i + 1 << " is not valid JSON: " << raw_args[i] << "\n";
      return 1;
    }
    args.push_back(std::move(arg));
  }
  std::unique_ptr<App> app = NewAppOrExit();
  Dispatcher dispatcher;
  RegisterOperations(*app, dispatcher);
  NoDialogs dialogs;
  ShellContext context;
  context.dialogs = &dialogs;
  if (events) {
    context.emit = [](const std::string& name, const Json& data) {
      std::string line = Json{{"event", name}, {"data", data}}.dump() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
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
  std::cout << result->dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  return 0;
}

// `norvale run`. A collection file is imported into a throwaway copy of the
// database, so the stored project never changes.
int RunHeadless(const workflows::HeadlessOptions& options) {
  if (auto valid = workflows::ValidateHeadlessOptions(options); !valid) {
    std::cerr << valid.error().message << "\n";
    return workflows::kExitSetup;
  }
  auto app = App::New();
  if (!app) {
    std::cerr << app.error().message << "\n";
    return workflows::kExitSetup;
  }
  std::string copy_dir;
  if (workflows::IsCollectionFile(options.collection)) {
    std::string templ = (std::filesystem::temp_directory_path() / "norvale-run-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      std::cerr << "temporary folder: " << std::strerror(errno) << "\n";
      return workflows::kExitSetup;
    }
    copy_dir = templ;
    const std::string copy = copy_dir + "/norvale.db";
    auto backed_up = (*app)->storage().BackupTo(copy);
    (*app)->Shutdown();
    if (backed_up) app = App::New(AppOptions{.database_path = copy});
    if (!backed_up || !app) {
      std::cerr << "copy the data: " << (backed_up ? app.error() : backed_up.error()).message << "\n";
      std::filesystem::remove_all(copy_dir);
      return workflows::kExitSetup;
    }
  }
  Dispatcher dispatcher;
  RegisterOperations(**app, dispatcher);
  workflows::HeadlessRun run(dispatcher, options, std::cout, std::cerr);
  NoDialogs dialogs;
  ShellContext context;
  context.dialogs = &dialogs;
  context.emit = [&run](const std::string& name, const Json& data) { run.OnEvent(name, data); };
  (*app)->Startup(std::move(context), StartupMode::kSingleCall);
  int code = run.Run();
  (*app)->Shutdown();
  if (!copy_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(copy_dir, ignored);
  }
  return code;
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
  CLI::App cli{"Norvale: local-first API inspector for Laravel projects", "norvale"};
  bool show_version = false;
  cli.add_flag("--version", show_version, "Print the version and exit");
  cli.require_subcommand(0, 1);

  int port = 0;
  CLI::App* serve = cli.add_subcommand("serve", "Serve the user interface on 127.0.0.1");
  serve->add_option("--port", port, "TCP port (0 picks a free one)");

  std::string op;
  std::vector<std::string> args;
  bool events = false;
  CLI::App* call = cli.add_subcommand("call", "Run one operation and print its JSON result");
  call->add_option("operation", op, "Operation name, e.g. AppVersion")->required();
  call->add_option("args", args, "Arguments, each one JSON value");
  call->add_flag("--events", events, "Print emitted events to standard error as JSON lines");
  call->positionals_at_end();

  norvale::workflows::HeadlessOptions run_options;
  CLI::App* run = cli.add_subcommand("run", "Run a collection and report each request (for CI)");
  run->add_option("collection", run_options.collection, "Collection ID or name, or a collection file")
      ->required();
  run->add_option("--project", run_options.project, "Project ID, name or folder")->required();
  run->add_option("--env", run_options.env, "Environment name for this run");
  run->add_option("--account", run_options.account, "Account label to send as");
  run->add_option("--reporter", run_options.reporter, "Report format: junit");
  run->add_option("--output", run_options.output, "Report file");
  run->add_flag("--bail", run_options.bail, "Stop after the first failed request");

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = cli.exit(e);
    // A usage error of `run` is its setup failure, as CI scripts expect.
    if (code != 0 && argc > 1 && std::strcmp(argv[1], "run") == 0) return norvale::workflows::kExitSetup;
    return code;
  }
  if (show_version) {
    std::cout << NORVALE_VERSION_STRING << "\n";
    return 0;
  }
  if (*serve) return norvale::RunServe(port);
  if (*call) return norvale::RunCall(op, args, events);
  if (*run) return norvale::RunHeadless(run_options);
  return norvale::RunDefault(argv);
}
