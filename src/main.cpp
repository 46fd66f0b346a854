// Process entry: `norvale` opens the window (or, without a display, the local
// server); `norvale serve` serves the UI over loopback HTTP; `norvale call`
// runs one operation and prints its JSON result.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/call_line.hpp"
#include "bridge/dispatcher.hpp"
#include "exchange/archive/passphrase_source.hpp"
#include "exchange/archive/service.hpp"
#include "mock/service.hpp"
#include "scanning/service.hpp"
#include "servers/servers.hpp"
#include "util/json_io.hpp"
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
  // Shared by all three dialogs, so each fails at once with the same message.
  static Result<std::string> Unavailable() {
    return Fail("dialogs are not available from the command line");
  }
};

// Callers get the App or never return: on failure the error is logged and std::exit(1) ends the
// process without unwinding the caller's locals.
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
  // A malformed line prints its error and the usage to stderr with status 1; --help prints the
  // usage to stdout with status 0, both before any App exists.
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
  // Blocked before App::New and the waiting thread, since new threads inherit the mask: no thread
  // takes the default action, and only the sigwait below receives these signals.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<App> app = NewAppOrExit();
  // ctx is copied into the init-capture rather than reached through app; the thread is detached,
  // as it may stay in sigwait until the process exits.
  std::thread([ctx = app->ctx(), signals] {
    int received = 0;
    sigwait(&signals, &received);
    ctx.Cancel();
  }).detach();
  Dispatcher dispatcher;
  RegisterOperations(*app, dispatcher);
  // Listing only needs the registered operations, so it returns without Startup.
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
  // Each event becomes one JSON line on stderr, flushed at once, leaving stdout for the single
  // result.
  if (events) {
    context.emit = [](const std::string& name, const Json& data) {
      std::string text = DumpJson(Json{{"event", name}, {"data", data}}) + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    };
  }
  // Startup runs after registration and before the call, and Shutdown runs before either outcome
  // is printed.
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

// Starts this program again in place of the current process, after the App
// has shut down, when RelaunchApplication asked for it: the new instance
// applies a staged restore before it opens the database.
void RelaunchIfRequested(const App& app, char** argv) {
  if (!app.RelaunchRequested()) return;
  // execv returns only on failure; on success this image, already shut down, is replaced with the
  // same arguments.
  execv("/proc/self/exe", argv);
  Log("relaunch: {}", std::strerror(errno));
}

struct ArchiveCommand {
  std::string kind;  // export, import, backup, restore
  std::string project;
  std::string file;
  std::string passphrase_file;
  bool with_secrets = false;
  bool with_history = false;
};

// `norvale export|import|backup|restore`: the archive and backup operations
// on given paths, for scripts. The passphrase never comes from an argument.
int RunArchiveCommand(const ArchiveCommand& command) {
  // Read before the App is created, so a missing or unreadable passphrase fails without starting
  // it.
  auto passphrase = archive::ReadPassphrase(command.passphrase_file);
  if (!passphrase) {
    std::cerr << passphrase.error().message << "\n";
    return 1;
  }
  std::unique_ptr<App> app = NewAppOrExit();
  archive::Service& service = app->archives();
  // Every branch below replaces this null; any kind other than export, import or backup is handled
  // as restore, which main keeps true by taking the kind from the chosen subcommand's name.
  Result<Json> result = Json(nullptr);
  if (command.kind == "export") {
    auto exported = service.ExportToFile(
        {command.project, command.with_secrets, command.with_history, *passphrase}, command.file);
    // Success becomes JSON and an error is carried over unchanged.
    result = exported ? Result<Json>(Json(*exported)) : std::unexpected(exported.error());
  } else if (command.kind == "import") {
    auto imported = service.ImportFile(command.file, *passphrase);
    result = imported ? Result<Json>(Json(*imported)) : std::unexpected(imported.error());
  } else if (command.kind == "backup") {
    auto written = service.BackupToFile(command.file, *passphrase);
    result =
        written ? Result<Json>(Json{{"path", command.file}}) : std::unexpected(written.error());
  } else {
    auto staged = service.StageRestoreFile(command.file, *passphrase);
    result = staged ? Result<Json>(Json{{"path", command.file}, {"appliesAtNextStart", true}})
                    : std::unexpected(staged.error());
  }
  app->Shutdown();
  if (!result) {
    std::cerr << result.error().message << "\n";
    return 1;
  }
  std::cout << result->dump() << "\n";
  return 0;
}

// `norvale mock`: the project's mock server until SIGINT or SIGTERM, one
// line per answered request on standard output.
int RunMock(const std::string& project, int port, const std::vector<std::string>& cors) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the App exists so that every thread it starts inherits the mask and the main
  // thread's sigwait below receives the signals.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<App> app = NewAppOrExit();
  std::string project_id;
  // Matches by id or name; when several match, the last one listed wins, and a failed listing is
  // treated like no match.
  if (auto projects = app->scanning().ListProjects(); projects) {
    for (const Project& p : *projects) {
      if (p.id == project || p.name == project) project_id = p.id;
    }
  }
  if (project_id.empty()) {
    std::cerr << "mock: no project with the id or name " << project << "\n";
    app->Shutdown();
    return 1;
  }
  ShellContext context;
  // Only request events with a non-empty array are printed, formatted from their first element;
  // flushing per line lets a pipe see each request as it is answered.
  context.emit = [](const std::string& name, const Json& data) {
    if (name != mock::kRequestEvent || !data.is_array() || data.empty()) return;
    std::string line = mock::FormatRequestLine(data[0]) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
  app->Startup(std::move(context), StartupMode::kSingleCall);
  auto status = app->mock().StartMockServer(project_id, port, {.cors_origins = cors});
  if (!status) {
    std::cerr << status.error().message << "\n";
    app->Shutdown();
    return 1;
  }
  // std::endl flushes, so a script reading stdout gets the URL before the main thread blocks.
  std::cout << "Mock server for " << project << " at " << status->url << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  auto stopped = app->mock().StopMockServer();
  app->Shutdown();
  // The exit status reflects only whether StopMockServer succeeded.
  return stopped ? 0 : 1;
}

// `norvale run`. A collection file is imported into a throwaway copy of the
// database, so the stored project never changes.
int RunHeadless(const workflows::HeadlessOptions& options) {
  // Every failure before the run itself returns kExitSetup.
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
  // The live database is backed up into a fresh mkdtemp folder, then the App is reopened on that
  // copy.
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
    // The first App is shut down whether or not the backup worked; a new one opens only on
    // success, so the error printed is the backup's when it failed and the new App's otherwise.
    if (backed_up) app = App::New(AppOptions{.database_path = copy});
    if (!backed_up || !app) {
      std::cerr << "copy the data: " << (backed_up ? app.error() : backed_up.error()).message
                << "\n";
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
  // The lambda holds run by reference; run is destroyed only after Shutdown below, so events
  // emitted until then still reach it.
  context.emit = [&run](const std::string& name, const Json& data) { run.OnEvent(name, data); };
  (*app)->Startup(std::move(context), StartupMode::kSingleCall);
  int code = run.Run();
  (*app)->Shutdown();
  // Set only for a collection file; the copy is removed whatever run.Run() returned, ignoring
  // failures.
  if (!copy_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(copy_dir, ignored);
  }
  return code;
}

int RunServe(int port, char** argv) {
  // Signals are taken by one waiting thread so shutdown runs in order.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before App::New and Start, so all threads they create inherit the mask.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<App> app = NewAppOrExit();
  Dispatcher dispatcher;
  RegisterOperations(*app, dispatcher);
  auto servers = Servers();
  if (!servers) {
    Log("serve: {}", servers.error().message);
    app->Shutdown();
    return 1;
  }
  // The server is built around the dispatcher, and port 0 lets the system pick a free port.
  std::unique_ptr<ServeServer> serving = (*servers)->serve(dispatcher, ServeOptions{.port = port});
  ServeServer& server = *serving;
  auto bound = server.Start();
  if (!bound) {
    Log("serve: {}", bound.error().message);
    app->Shutdown();
    return 1;
  }
  // Wired only after Start succeeded: events go to the server's sink, dialogs are answered through
  // it, and a quit from the user interface requests a stop, ending Wait below just as a signal
  // does.
  ShellContext context;
  context.emit = server.Sink();
  context.dialogs = &server.dialogs();
  context.quit = [&server] { server.RequestStop(); };
  app->Startup(std::move(context), StartupMode::kFull);
  std::cout << "Norvale is serving at " << server.Url() << std::endl;

  // Holds server by reference and is detached; after a stop from the user interface it remains in
  // sigwait until the process exits.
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
  // Only after Shutdown, so the new instance starts with the database closed.
  RelaunchIfRequested(*app, argv);
  return 0;
}

bool HasDisplay() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  // Either X11 or Wayland counts; a variable set to an empty value counts as unset.
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Replaces this process with the window program installed beside it;
// returns only when that program cannot be started.
void ExecWindow(char** argv) {
  std::error_code error;
  // Resolves the running binary's real path, so the window program is looked for beside it even
  // when this one was started through a symlink.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  std::filesystem::path window = self.parent_path() / "norvale-window";
  if (access(window.c_str(), X_OK) != 0) return;
  // window outlives the execv call, so the pointer stored in argv stays valid for it.
  argv[0] = const_cast<char*>(window.c_str());
  execv(window.c_str(), argv);
  Log("window: start {}: {}", window.string(), std::strerror(errno));
}

// Without a display, or when ExecWindow returns or is not built in, the user interface is served
// on a free port.
int RunDefault(char** argv) {
  if (!HasDisplay()) {
    std::cout << "No display found; serving the user interface to a browser instead." << std::endl;
    return RunServe(0, argv);
  }
#ifdef NORVALE_HAVE_WINDOW
  ExecWindow(argv);
#else
  (void)argv;
#endif
  std::cout
      << "The window program is not available; serving the user interface to a browser instead."
      << std::endl;
  return RunServe(0, argv);
}

}  // namespace
}  // namespace norvale

int main(int argc, char** argv) {
  // Checked before CLI11 parses anything: the words from argv[2] on go to RunCall as they are.
  if (argc >= 2 && std::string_view(argv[1]) == "call") {
    return norvale::RunCall(std::vector<std::string>(argv + 2, argv + argc));
  }
  CLI::App cli{"Norvale: local-first API inspector for Laravel projects", "norvale"};
  bool show_version = false;
  cli.add_flag("--version", show_version, "Print the version and exit");
  // At most one subcommand; with none, RunDefault runs.
  cli.require_subcommand(0, 1);

  int port = 0;
  CLI::App* serve = cli.add_subcommand("serve", "Serve the user interface on 127.0.0.1");
  serve->add_option("--port", port, "TCP port (0 picks a free one)");

  // Listed for --help; its words are read by RunCall above.
  cli.add_subcommand("call", "Run one operation and print its JSON result (call --help)");

  norvale::ArchiveCommand archive_command;
  std::vector<CLI::App*> archive_commands;
  // All four archive subcommands bind to the same ArchiveCommand, and each is remembered so the
  // chosen one can be found after parsing.
  auto passphrase_option = [&](CLI::App* sub) {
    sub->add_option("--passphrase-file", archive_command.passphrase_file,
                    "Read the passphrase from this file (else $NORVALE_PASSPHRASE)");
    archive_commands.push_back(sub);
  };
  CLI::App* export_cmd = cli.add_subcommand("export", "Write a project archive (.norvale)");
  export_cmd->add_option("project", archive_command.project, "Project ID")->required();
  export_cmd->add_option("file", archive_command.file, "Archive to write")->required();
  export_cmd->add_flag("--with-secrets", archive_command.with_secrets, "Include account secrets");
  export_cmd->add_flag("--with-history", archive_command.with_history,
                       "Include the request history");
  passphrase_option(export_cmd);
  CLI::App* import_cmd = cli.add_subcommand("import", "Import a project archive as a new project");
  import_cmd->add_option("file", archive_command.file, "Archive to read")->required();
  passphrase_option(import_cmd);
  CLI::App* backup_cmd = cli.add_subcommand("backup", "Back up the whole database");
  backup_cmd->add_option("file", archive_command.file, "Backup to write")->required();
  passphrase_option(backup_cmd);
  CLI::App* restore_cmd =
      cli.add_subcommand("restore", "Stage a backup; it replaces the database at the next start");
  restore_cmd->add_option("file", archive_command.file, "Backup to restore")->required();
  passphrase_option(restore_cmd);
  std::string mock_project;
  int mock_port = 0;
  std::vector<std::string> cors_origins;
  CLI::App* mock = cli.add_subcommand("mock", "Serve a project's mock API on 127.0.0.1");
  mock->add_option("--project", mock_project, "Project ID or name")->required();
  mock->add_option("--port", mock_port, "TCP port (0 picks a free one)");
  mock->add_option("--cors", cors_origins,
                   "Origin (e.g. http://localhost:5173) whose pages may call the mock; repeatable");

  norvale::workflows::HeadlessOptions run_options;
  CLI::App* run = cli.add_subcommand("run", "Run a collection and report each request (for CI)");
  run->add_option("collection", run_options.collection,
                  "Collection ID or name, or a collection file")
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
    // cli.exit prints the help or the error and returns the exit status, 0 for --help.
    int code = cli.exit(e);
    // A usage error of `run` is its setup failure, as CI scripts expect.
    if (code != 0 && argc > 1 && std::strcmp(argv[1], "run") == 0)
      return norvale::workflows::kExitSetup;
    return code;
  }
  if (show_version) {
    std::cout << NORVALE_VERSION_STRING << "\n";
    return 0;
  }
  // A subcommand converts to true only when it was given on the command line, and at most one can
  // be.
  if (*serve) return norvale::RunServe(port, argv);
  for (CLI::App* sub : archive_commands) {
    if (!*sub) continue;
    // The subcommand's name is the kind that RunArchiveCommand dispatches on.
    archive_command.kind = sub->get_name();
    return norvale::RunArchiveCommand(archive_command);
  }
  if (*mock) return norvale::RunMock(mock_project, mock_port, cors_origins);
  if (*run) return norvale::RunHeadless(run_options);
  return norvale::RunDefault(argv);
}
