// Updates: the release check, and the install that downloads, verifies,
// unpacks and swaps in a new install folder, then starts it and lets this
// process end through the normal shutdown.
//
// Thread-safety: CheckForUpdates and InstallUpdate run on the caller's
// thread and may be called from any thread; one install runs at a time.
// Events are emitted from the installing thread; the delayed quit runs on a
// thread of the service, joined by Stop or the destructor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "updater/fetch.hpp"
#include "updater/install_folder.hpp"
#include "updater/manifest.hpp"
#include "updater/unpack.hpp"
#include "util/context.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace norvale::updater {

struct Limits {
  TransferLimits manifest{
      .total = std::chrono::seconds(30), .stall = std::chrono::seconds(30), .max_bytes = 1 << 20};
  TransferLimits archive{.total = std::chrono::minutes(10),
                         .stall = std::chrono::seconds(30),
                         .max_bytes = int64_t{1} << 31};
  TransferLimits signature{
      .total = std::chrono::seconds(30), .stall = std::chrono::seconds(30), .max_bytes = 64 << 10};
  UnpackLimits unpack;
};

struct Dependencies {
  std::string version;     // the running build's version
  std::string server;      // release server address; "" when the build has none
  std::string public_key;  // minisign public key of the releases
  std::string platform = PlatformKey();
  // The running program, links resolved; the install folder is found from it.
  std::function<Result<std::string>()> executable = RunningExecutable;
  // The arguments the new program is started with.
  std::function<std::vector<std::string>()> arguments = OwnArguments;
  std::string package_db_dir = "/var/lib/dpkg/info";
  Limits limits;
  // Ends at shutdown; a running download stops with it.
  Context ctx = Context::Background();
  std::function<void(const std::string& name, Json data)> emit;
  // Ends the process through the normal shutdown; empty when the front ends
  // on its own after the call (`norvale call`).
  std::function<void()> quit;
  std::chrono::milliseconds quit_delay{500};
};

// The release server of this build (a build setting), or `NORVALE_UPDATE_URL`
// when that names a loopback address (tests, local mirrors); "" when
// neither. Nothing overrides the public key.
std::string BuildServerAddress();
std::string BuildPublicKey();

class Service {
 public:
  explicit Service(Dependencies deps) : deps_(std::move(deps)) {}
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Null when up to date, on a development build ("dev" or empty version),
  // or when `current` is empty; no request is made then. Errors: "update
  // server not configured", "fetch manifest: %w", "manifest http %d",
  // "parse manifest: %w", "no artifact for platform %s", "manifest
  // platform url empty".
  Result<std::optional<UpdateInfo>> Check(const std::string& current);

  // Replaces the install folder with the release `info` names and starts
  // it; `progress` sees the archive's bytes. Errors: "nil update info", the
  // install-folder refusals (before any download), "download %s: %w",
  // "updater public key not configured", "update signature invalid",
  // "unzip update: %w", "no install folder found in %s", "backup current
  // app: %w", "install new app: %w", "relaunch: %w". Nothing is left in the
  // staging folder beside the install folder, whatever the outcome; before
  // the swap the install folder is untouched.
  Status Install(const UpdateInfo* info, const ProgressFn& progress);

  // The operations.
  Result<std::optional<UpdateInfo>> CheckForUpdates() { return Check(deps_.version); }
  // Check, then Install with "update:progress" events; "update:error" on an
  // install error; "update:installed" and, after the quit delay, the quit.
  // Nothing newer: "no newer version to install".
  Status InstallUpdate();

  // Cancels a pending quit and waits for its thread.
  void Stop();

  // False for a build without a release server (and no loopback override).
  bool HasServer() const { return !deps_.server.empty(); }

 private:
  Status InstallLocked(const UpdateInfo& info, const ProgressFn& progress);
  void Emit(const std::string& name, Json value);

  Dependencies deps_;
  std::mutex install_mu_;
  std::mutex quit_mu_;
  std::condition_variable quit_cv_;
  bool stopping_ = false;
  std::thread quit_thread_;
};

}  // namespace norvale::updater
