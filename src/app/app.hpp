// The service record: owns every service object for the life of the process
// and carries the public operations the user interface calls.
//
// Operations live in several source files by domain (app_*.cpp) and are
// registered in the dispatch table by RegisterOperations (operations.hpp).
//
// Thread-safety: after New, operations may run concurrently on any thread;
// Startup runs once before the first user-interface call; Shutdown once at
// the end, after every call has returned.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "bridge/shell_context.hpp"
#include "storage/storage.hpp"
#include "util/result.hpp"

namespace norvale {

struct AppOptions {
  std::string version = NORVALE_VERSION_STRING;
};

enum class StartupMode {
  kFull,        // the window or the local server: background work starts
  kSingleCall,  // `norvale call`: nothing may outlive the call
};

class App {
 public:
  static Result<std::unique_ptr<App>> New(AppOptions options = {});
  ~App();

  void Startup(ShellContext context, StartupMode mode = StartupMode::kFull);
  void Shutdown();

  // Pushes an event to the user interface; dropped until Startup has run.
  void Emit(const std::string& name, Json data = Json::array()) const;
  bool Started() const { return started_.load(std::memory_order_acquire); }

  MenuBar BuildApplicationMenu();

  std::string AppVersion() const;
  std::string AppPlatform() const;
  std::string AppChannel() const;

  Storage& storage() { return storage_; }
  const ShellContext& context() const { return context_; }

 private:
  explicit App(AppOptions options);

  AppOptions options_;
  Storage storage_;
  ShellContext context_;
  std::atomic<bool> started_{false};
};

// "development" for an empty or "dev" version, "stable" otherwise.
std::string ChannelForVersion(std::string_view version);

}  // namespace norvale
