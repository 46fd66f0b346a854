#include "app/app.hpp"

#include "auth/resolver.hpp"
#include "drivers/laravel/driver.hpp"
#include "repository/account_repository.hpp"
#include "repository/endpoint_repo.hpp"
#include "repository/environment_repository.hpp"
#include "repository/history_repository.hpp"
#include "repository/project_auth_repository.hpp"
#include "repository/project_repo.hpp"
#include "repository/capture_repo.hpp"
#include "repository/captured_values_repo.hpp"
#include "repository/collection_repo.hpp"
#include "repository/collection_run_repo.hpp"
#include "repository/dataset_repo.hpp"
#include "repository/mock_repo.hpp"
#include "repository/scratch_repo.hpp"
#include "repository/snapshot_repository.hpp"
#include "repository/test_repo.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace norvale {

std::string ChannelForVersion(std::string_view version) {
  std::string_view trimmed = TrimSpace(version);
  return trimmed.empty() || trimmed == "dev" ? "development" : "stable";
}

App::App(AppOptions options) : options_(std::move(options)), storage_(options_.version) {}

App::~App() {
  ctx_.Cancel();
  if (auth_role_backfill_.joinable()) auth_role_backfill_.join();
}

Result<std::unique_ptr<App>> App::New(AppOptions options) {
  std::unique_ptr<App> app(new App(std::move(options)));
  app->scanner_.Register(std::make_unique<laravel::Driver>());
  // A restore staged by the previous run replaces the file before it opens.
  auto restored = app->storage_.ApplyPendingRestoreIfAny();
  if (!restored) {
    Log("apply pending restore: {}", restored.error().message);
  } else if (*restored) {
    Log("storage: pending restore applied");
  }
  if (auto opened = app->storage_.Open(); !opened) return Wrapped("open storage", opened.error());
  if (auto migrated = app->storage_.Migrate(); !migrated) {
    (void)app->storage_.Close();
    return Wrapped("migrate storage", migrated.error());
  }
  Database& db = app->storage_.db();
  app->projects_ = std::make_unique<SqlProjectRepository>(db);
  app->settings_ = std::make_unique<SqlSettingsRepository>(db);
  app->endpoints_ = std::make_unique<SqlEndpointRepository>(db);
  app->auth_ = std::make_unique<SqlAuthRepository>(db);
  app->accounts_ = std::make_unique<SqlAccountRepository>(db);
  app->mock_repo_ = std::make_unique<SqlMockRepository>(db);
  app->history_ = std::make_unique<SqlHistoryRepository>(db);
  app->envs_ = std::make_unique<SqlEnvironmentRepository>(db);
  app->snapshots_ = std::make_unique<SqlSnapshotRepository>(db);
  app->tests_ = std::make_unique<SqlTestRepository>(db);
  app->captures_ = std::make_unique<SqlCaptureRepository>(db);
  app->collections_ = std::make_unique<SqlCollectionRepository>(db);
  app->collection_runs_ = std::make_unique<CollectionRunRepository>(db);
  app->datasets_ = std::make_unique<DatasetRepository>(db);
  app->scratch_ = std::make_unique<ScratchRepository>(db);
  app->http_ = std::make_unique<httpclient::Client>();
  app->captured_ =
      std::make_unique<CapturedStore>(std::make_unique<CapturedValuesRepository>(db));
  // Without a vault the account operations refuse their work and requests
  // fall back to the legacy project login.
  if (auto vault = app->options_.vault_source(); !vault) {
    Log("secrets vault init failed (continuing without encryption): {}", vault.error().message);
  } else {
    app->vault_ = std::move(*vault);
    app->auth_resolve_ = std::make_unique<Resolver>(app->accounts_.get(), app->vault_);
  }
  return app;
}

void App::Startup(ShellContext context, StartupMode mode) {
  context_ = std::move(context);
  started_.store(true, std::memory_order_release);
  ApplyPHPBinaryOverrideFromSettings();
  // `norvale call` must leave nothing running behind the one call.
  if (mode == StartupMode::kFull) {
    auth_role_backfill_ = std::thread([this] { MigrateAuthRolesIfNeeded(); });
  }
}

void App::Shutdown() {
  // Ends running scans (their PHP children are killed) before the database
  // goes away under the back-fill.
  ctx_.Cancel();
  if (auth_role_backfill_.joinable()) auth_role_backfill_.join();
  if (auto closed = storage_.Close(); !closed) Log("close storage: {}", closed.error().message);
}

void App::Emit(const std::string& name, Json data) const {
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
  return std::string(kOs) + " \u00b7 " + kArch;
}

std::string App::AppChannel() const { return ChannelForVersion(options_.version); }

}  // namespace norvale
