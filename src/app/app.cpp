/*
 * Builds and owns the application. New opens and migrates the storage, then wires every repository
 * and service onto the one database connection and clock. Startup hands over the shell context
 * that events, dialogs and quitting depend on, and starts background work. Shutdown cancels the
 * shared context, joins the back-fill thread, stops the updater and the mock server, and only then
 * closes the storage. Two adapters connect the parts: one lets the request pipeline reach account
 * authentication, the other lets workflow runners send steps through that pipeline.
 */
#include "app/app.hpp"

#include "accounts/service.hpp"
#include "analytics/service.hpp"
#include "curl_har/service.hpp"
#include "exchange/archive/service.hpp"
#include "exchange/openapi/service.hpp"
#include "requests/captured_store.hpp"
#include "requests/service.hpp"
#include "scanning/service.hpp"
#include "snapshots/service.hpp"
#include "updater/service.hpp"

#include <filesystem>
#include "workflows/service.hpp"

#include "auth/resolver.hpp"
#include "core/example_body.hpp"
#include "drivers/laravel/driver.hpp"
#include "mock/service.hpp"
#include "repository/account_repository.hpp"
#include "repository/capture_repo.hpp"
#include "repository/captured_values_repo.hpp"
#include "repository/collection_repo.hpp"
#include "repository/collection_run_repo.hpp"
#include "repository/dataset_repo.hpp"
#include "repository/endpoint_repo.hpp"
#include "repository/environment_repository.hpp"
#include "repository/history_repository.hpp"
#include "repository/mock_repo.hpp"
#include "repository/project_auth_repository.hpp"
#include "repository/project_repo.hpp"
#include "repository/scratch_repo.hpp"
#include "repository/snapshot_repository.hpp"
#include "repository/test_repo.hpp"
#include "servers/servers.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace norvale {
namespace {

// The request pipeline's view of accounts.
class AccountsAuthProvider final : public requests::AuthProvider {
 public:
  // The accounts service is held by reference, so it must outlive this adapter.
  explicit AccountsAuthProvider(accounts::Service& accounts) : accounts_(accounts) {}

  AppliedAuth Apply(const Context& ctx, const std::string& project_id,
                    const std::string& account_id,
                    const std::map<std::string, std::string>& headers) override {
    // Each hook forwards its arguments unchanged and returns the service's answer as is.
    return accounts_.ApplyProjectAuth(ctx, project_id, account_id, headers);
  }
  void InjectVars(VariableMap& vars, const std::string& project_id,
                  const std::string& account_id) override {
    accounts_.InjectAccountVars(vars, project_id, account_id);
  }
  std::vector<std::string> FollowLoginState(const std::string& project_id,
                                            const std::string& endpoint_id,
                                            const std::string& account_id,
                                            const AuthResponse& response) override {
    return accounts_.FollowLoginState(project_id, endpoint_id, account_id, response);
  }

 private:
  accounts::Service& accounts_;
};

// The request pipeline, as the collection and dataset runners see it. The
// pipeline evaluates the endpoint's tests for the history; they are
// evaluated once more here for the run's result (they only read the
// response). A path whose route parameters are sent as variables is not
// the key of the endpoint's rules, so its captures run here, under the key.
class PipelineSender final : public workflows::RequestSender {
 public:
  explicit PipelineSender(requests::Service& requests) : requests_(requests) {}

  // TRY returns a failed send at once, so no captures or tests run and the caller gets only the
  // error.
  Result<workflows::StepResponse> Send(const workflows::StepRequest& r) override {
    httpclient::Response response = TRY(requests_.ExecuteRequest(ExecuteRequestInput{
        .project_id = r.project_id,
        .endpoint_id = r.endpoint_id,
        .account_id = r.account_id,
        .method = r.method,
        .path = r.send_path.empty() ? r.path : r.send_path,
        .headers = r.headers,
        .body = r.body,
    }));
    if (!r.send_path.empty())
      requests_.RunCapturesForRequest(response, r.project_id, r.method, r.path);
    // Tests always use r.path, the endpoint's rule key, even when send_path was what went over the
    // wire.
    std::vector<TestResultDTO> results =
        requests_.RunTestsForRequest(response, r.project_id, r.method, r.path);
    return workflows::StepResponse{.response = std::move(response),
                                   .test_results = std::move(results)};
  }

 private:
  requests::Service& requests_;
};

}  // namespace

std::string ChannelForVersion(std::string_view version) {
  std::string_view trimmed = TrimSpace(version);
  // Surrounding whitespace is ignored. Empty text, blank text or exactly "dev" map to
  // "development"; any other text maps to "stable".
  return trimmed.empty() || trimmed == "dev" ? "development" : "stable";
}

// storage_ reads options_.version, the moved-in copy, so options_ must be initialised before
// storage_.
App::App(AppOptions options) : options_(std::move(options)), storage_(options_.version) {}

App::~App() {
  // Cancelling first lets the back-fill thread stop before join waits on it. A std::thread that is
  // still joinable when destroyed calls std::terminate, so the join cannot be dropped.
  ctx_.Cancel();
  if (auth_role_backfill_.joinable()) auth_role_backfill_.join();
}

Result<std::unique_ptr<App>> App::New(AppOptions options) {
  std::unique_ptr<App> app(new App(std::move(options)));
  // A restore staged by the previous run replaces the file before it opens.
  if (app->options_.database_path.empty()) {
    // The restore is tried only for the default location; an explicit database_path skips it. A
    // failed restore is only logged, and opening goes on.
    auto restored = app->storage_.ApplyPendingRestoreIfAny();
    if (!restored) {
      Log("apply pending restore: {}", restored.error().message);
    } else if (*restored) {
      Log("storage: pending restore applied");
    }
  }
  // An open failure returns before any driver or service exists, with the error wrapped as "open
  // storage".
  if (auto opened = app->storage_.Open(app->options_.database_path); !opened) {
    return Wrapped("open storage", opened.error());
  }
  // The login shell's PATH is remembered beside the database, so a scan
  // from a fresh process does not wait for the user's shell start-up.
  laravel::PhpLookupOptions php_options;
  // The cache file sits in the database file's directory, so each storage location has its own
  // cached path.
  php_options.login_path_cache_file =
      (std::filesystem::path(app->storage_.path()).parent_path() / "login-shell-path").string();
  // The driver is registered before Wire, so the scanner handed to the scanning service already
  // holds it.
  app->scanner_.Register(std::make_unique<laravel::Driver>(std::make_shared<SystemProcessRunner>(),
                                                           std::move(php_options)));
  // A failed migration closes the storage, ignoring any close error, before returning. No database
  // is left open behind the discarded app.
  if (auto migrated = app->storage_.Migrate(); !migrated) {
    (void)app->storage_.Close();
    return Wrapped("migrate storage", migrated.error());
  }
  app->Wire();
  return app;
}

// Order matters: each service takes references to repositories and services created earlier in
// this method. Moving a line above its dependencies would dereference an empty pointer.
void App::Wire() {
  Database& db = storage_.db();
  // The clock is dereferenced without a check, so AppOptions must carry one.
  const Clock& clock = *options_.clock;
  projects_ = std::make_unique<SqlProjectRepository>(db);
  settings_ = std::make_unique<SqlSettingsRepository>(db);
  endpoints_ = std::make_unique<SqlEndpointRepository>(db);
  auth_ = std::make_unique<SqlAuthRepository>(db, clock);
  accounts_ = std::make_unique<SqlAccountRepository>(db, clock);
  mock_repo_ = std::make_unique<SqlMockRepository>(db, clock);
  history_ = std::make_unique<SqlHistoryRepository>(db, clock);
  envs_ = std::make_unique<SqlEnvironmentRepository>(db, clock);
  snapshots_ = std::make_unique<SqlSnapshotRepository>(db, clock);
  tests_ = std::make_unique<SqlTestRepository>(db, clock);
  captures_ = std::make_unique<SqlCaptureRepository>(db, clock);
  collections_ = std::make_unique<SqlCollectionRepository>(db, clock);
  collection_runs_ = std::make_unique<CollectionRunRepository>(db, clock);
  datasets_ = std::make_unique<DatasetRepository>(db, clock);
  scratch_ = std::make_unique<ScratchRepository>(db, clock);
  http_ = std::make_unique<httpclient::Client>();
  captured_ =
      std::make_unique<CapturedStore>(std::make_unique<CapturedValuesRepository>(db), clock);
  // Without a vault the account operations refuse their work and requests
  // fall back to the legacy project login.
  if (auto vault = options_.vault_source(); !vault) {
    Log("secrets vault init failed (continuing without encryption): {}", vault.error().message);
  } else {
    // A resolver is built only when there is a vault. Otherwise auth_resolve_ stays null, and the
    // accounts service receives that null through get().
    vault_ = std::move(*vault);
    auth_resolve_ = std::make_unique<Resolver>(
        accounts_.get(), vault_, std::make_unique<ClientTokenTransport>(*http_), clock);
  }

  // Scanning shares ctx_ with the accounts, requests and updater services, so the one Cancel in
  // Shutdown or the destructor reaches all of them.
  scanning_ = std::make_unique<scanning::Service>(scanning::Dependencies{
      .scanner = scanner_,
      .workspace = workspace_,
      .projects = *projects_,
      .settings = *settings_,
      .endpoints = *endpoints_,
      .shell = context_,
      .ctx = ctx_,
  });
  // Each stored scan leaves a snapshot of its route list when the API changed.
  snapshots_service_ = std::make_unique<snapshots::Service>(*snapshots_, clock);
  // A failed snapshot is logged, not returned, so it never fails the scan. The observer captures
  // `this`, so the app must outlive scanning_.
  scanning_->SetScanObserver(
      [this](const Project& project, const std::vector<Endpoint>& endpoints) {
        if (auto recorded = snapshots_service_->RecordSnapshot(project.id, endpoints); !recorded) {
          Log("record snapshot: {}", recorded.error().message);
        }
      });
  // The analytics repository reads the same database the history repository writes, so the screens
  // see recorded requests directly.
  metrics_ = std::make_unique<analytics::MetricsRepository>(db, clock);
  analytics_ =
      std::make_unique<analytics::Service>(*metrics_, *endpoints_, *tests_, *captures_, clock);
  // Dialogs are read at call time because Startup assigns context_ only after Wire has run.
  openapi_ = std::make_unique<openapi::Service>(*projects_, *endpoints_,
                                                [this] { return context_.dialogs; });
  accounts_service_ = std::make_unique<accounts::Service>(accounts::Dependencies{
      .accounts = *accounts_,
      .auth = *auth_,
      .projects = *projects_,
      .scanner = scanner_,
      .vault = vault_,
      .resolver = auth_resolve_.get(),
      .clock = clock,
      .ctx = ctx_,
  });
  // The flag is set before quitting, so whoever checks relaunch_requested_ after the shell exits
  // sees it. Without a quit callback, only the flag changes.
  archives_ = std::make_unique<archive::Service>(archive::ServiceDeps{
      .storage = storage_,
      .vault = vault_,
      .clock = clock,
      .dialogs = [this] { return context_.dialogs; },
      .relaunch =
          [this] {
            relaunch_requested_.store(true);
            if (context_.quit) context_.quit();
          },
  });
  // This is built after accounts_service_, which it holds by reference.
  request_auth_ = std::make_unique<AccountsAuthProvider>(*accounts_service_);
  requests_ = std::make_unique<requests::Service>(requests::Dependencies{
      .db = db,
      .projects = *projects_,
      .environments = *envs_,
      .history = *history_,
      .tests = *tests_,
      .captures = *captures_,
      .captured = *captured_,
      .http = *http_,
      .auth = *request_auth_,
      .ctx = ctx_,
  });
  curl_har_ = std::make_unique<curl_har::Service>(context_);
  // Events go through Emit, which drops them until Startup. If the server factory lookup fails,
  // this lambda returns that error instead of a server.
  mock_ = std::make_unique<mock::Service>(
      *endpoints_, *history_, *mock_repo_, clock,
      [this](const std::string& name, Json data) { Emit(name, std::move(data)); },
      mock::CountDatabaseChanges(db),
      [](mock::MockServerDeps deps) -> Result<std::unique_ptr<mock::MockServer>> {
        const ServerFactory* servers = TRY(Servers());
        return servers->mock(std::move(deps));
      });
  // Collection and dataset runs therefore use the same history, authentication and capture path as
  // single requests.
  workflow_sender_ = std::make_unique<PipelineSender>(*requests_);
  workflows_ = std::make_unique<workflows::Service>(workflows::ServiceDeps{
      .db = db,
      .collections = *collections_,
      .runs = *collection_runs_,
      .datasets = *datasets_,
      .scratch = *scratch_,
      .endpoints = *endpoints_,
      .tests = *tests_,
      .captures = *captures_,
      .sender = *workflow_sender_,
      .clock = clock,
      .emit = [this](const std::string& name, Json data) { Emit(name, std::move(data)); },
      .value_gen = [this](const std::string& project_id) -> const BodyValueGen& {
        // The project's framework driver supplies example values when it offers a BodyValueGen. An
        // empty project ID, a project without a driver, or a driver without that capability falls
        // back to FallbackValueGen. The result is returned by reference, so the generator must
        // outlive its use.
        const FrameworkDriver* driver =
            project_id.empty() ? nullptr : scanning_->DriverForProject(project_id);
        const BodyValueGen* gen = driver == nullptr ? nullptr : AsCapability<BodyValueGen>(*driver);
        return gen != nullptr ? *gen : FallbackValueGen();
      },
      .dialogs = [this] { return context_.dialogs; },
  });
  // The updater's quit only calls the shell's quit. Unlike the archive service's relaunch, it
  // never sets relaunch_requested_.
  updater_ = std::make_unique<updater::Service>(updater::Dependencies{
      .version = options_.version,
      .server = updater::BuildServerAddress(),
      .public_key = updater::BuildPublicKey(),
      .ctx = ctx_,
      .emit = [this](const std::string& name, Json data) { Emit(name, std::move(data)); },
      .quit =
          [this] {
            if (context_.quit) context_.quit();
          },
  });
}

void App::Startup(ShellContext context, StartupMode mode) {
  context_ = std::move(context);
  // The flag is stored with release order after context_ is assigned. A reader that loads it with
  // acquire order therefore also sees the new context.
  started_.store(true, std::memory_order_release);
  scanning_->ApplyDriverSettings();
  // `norvale call` must leave nothing running behind the one call.
  if (mode == StartupMode::kFull) {
    // The back-fill runs on its own thread so Startup returns at once. It is joined in Shutdown or
    // in the destructor, whichever comes first.
    auth_role_backfill_ = std::thread([this] { scanning_->MigrateAuthRolesIfNeeded(); });
  }
}

void App::Shutdown() {
  // Ends running scans (their PHP children are killed) before the database
  // goes away under the back-fill.
  ctx_.Cancel();
  // The joinable check makes the second join, in the destructor after Shutdown, a no-op.
  if (auth_role_backfill_.joinable()) auth_role_backfill_.join();
  // Any close error is logged, and Shutdown still returns normally.
  updater_->Stop();
  // Its requests read the database that closes next.
  if (auto stopped = mock_->StopMockServer(); !stopped)
    Log("stop mock: {}", stopped.error().message);
  if (auto closed = storage_.Close(); !closed) Log("close storage: {}", closed.error().message);
}

void App::Emit(const std::string& name, Json data) const {
  // Events are dropped silently before Startup, or when the shell gave no emit callback.
  if (!Started() || !context_.emit) return;
  context_.emit(name, data);
}

std::string App::AppVersion() const { return options_.version; }

std::string App::AppPlatform() const {
#if defined(__linux__)
  constexpr const char* kOs = "linux";
#elif defined(__APPLE__)
  constexpr const char* kOs = "darwin";
#else
  constexpr const char* kOs = "unknown";
#endif
#if defined(__x86_64__)
  constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
  constexpr const char* kArch = "arm64";
#else
  constexpr const char* kArch = "unknown";
#endif
  // The two parts are joined with a middle dot, for example "linux · amd64"; an unrecognised OS or
  // CPU shows as "unknown".
  return std::string(kOs) + " \u00b7 " + kArch;
}

std::string App::AppChannel() const { return ChannelForVersion(options_.version); }

}  // namespace norvale
