// `norvale run`: one collection run from the command line, for CI.
//
// Everything goes through the operations table, as the window's calls do:
// the project, environment and account are looked up by the public list
// operations, a collection file is imported with ImportCollection, and the
// run's progress events become one line per result on `out`.
//
// Thread-safety: OnEvent may be called from the thread that runs Run.
#pragma once

#include <ostream>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace norvale {
class Dispatcher;
}  // namespace norvale

namespace norvale::workflows {

struct HeadlessOptions {
  std::string collection;  // an ID, a name, or the path of a collection file
  std::string project;     // an ID, a name or a folder path
  std::string env;         // environment name; empty keeps the active one
  std::string account;     // account label; empty: the project's default
  std::string reporter;    // "" or "junit"
  std::string output;      // where the report goes
  bool bail = false;       // stop after the first failed request
};

// Exit codes: every step passed; some step failed or was skipped; the
// command could not run (bad usage, unknown project, collection,
// environment or account, unreadable file, unwritable report).
inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitSetup = 2;

// Checks the options that need no database; an error names the problem.
Status ValidateHeadlessOptions(const HeadlessOptions& options);

// True when `collection` names a readable regular file: the run must then
// use a throwaway copy of the data, since importing it writes.
bool IsCollectionFile(const std::string& collection);

class HeadlessRun {
 public:
  HeadlessRun(Dispatcher& dispatcher, HeadlessOptions options, std::ostream& out, std::ostream& err)
      : dispatcher_(dispatcher), options_(std::move(options)), out_(out), err_(err) {}

  // Receives the application's events; prints each collection result.
  void OnEvent(const std::string& name, const Json& data);
  // Resolves, runs, reports; answers the exit code.
  int Run();

 private:
  Result<Json> Call(const std::string& op, Json args);
  Result<std::string> ResolveProject();
  Result<std::pair<std::string, std::string>> ResolveCollection(const std::string& project_id);

  Dispatcher& dispatcher_;
  HeadlessOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  std::string collection_id_;
  bool bailed_ = false;
};

}  // namespace norvale::workflows
