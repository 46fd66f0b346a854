/*
 * Runs one collection from the command line by calling operations through the dispatcher by name,
 * as the window does. Run validates the options and resolves the project, account and environment.
 * It then resolves the collection, importing a file first, runs it, and restores the previously
 * active environment on every path after the switch. OnEvent prints one line per progress item of
 * this run, and with bail it cancels once after the first real failure. Exit codes keep setup
 * problems apart from failed or skipped steps.
 */
#include "workflows/headless.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "bridge/dispatcher.hpp"
#include "workflows/records.hpp"
#include "workflows/report.hpp"
#include "workflows/service.hpp"

namespace norvale::workflows {

Status ValidateHeadlessOptions(const HeadlessOptions& options) {
  if (options.collection.empty()) return Fail("a collection is required");
  if (options.project.empty()) return Fail("--project is required");
  // Reporter and output go together: either both are empty, or the reporter is junit with an
  // output file.
  if (!options.reporter.empty() && options.reporter != "junit") {
    return Fail("unknown reporter \"" + options.reporter + "\" (only junit)");
  }
  if (!options.reporter.empty() && options.output.empty()) {
    return Fail("--reporter junit needs --output FILE");
  }
  if (options.reporter.empty() && !options.output.empty()) {
    return Fail("--output needs --reporter junit");
  }
  return Ok();
}

bool IsCollectionFile(const std::string& collection) {
  struct stat info {};
  // stat follows symlinks, so a link to a regular file counts. A directory or a missing path is
  // treated as an ID or a name.
  return ::stat(collection.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<Json> HeadlessRun::Call(const std::string& op, Json args) {
  return dispatcher_.Call(op, args);
}

void HeadlessRun::OnEvent(const std::string& name, const Json& data) {
  // Events for other collections, or without a non-empty array payload, are ignored. The first
  // element carries the progress object.
  if (name != "collection:run:progress" || !data.is_array() || data.empty()) return;
  const Json& progress = data[0];
  if (progress.value("collectionID", "") != collection_id_) return;
  CollectionRunItemDTO item;
  try {
    item = progress.at("item").get<CollectionRunItemDTO>();
  } catch (const Json::exception&) {
    return;
  }
  out_ << StepLine(item) << std::endl;
  // bailed_ makes the cancel go out once, even when more failed results arrive after it.
  if (options_.bail && !item.pass && !item.skipped && !bailed_) {
    bailed_ = true;
    (void)Call("CancelCollectionRun", Json::array({collection_id_}));
  }
}

Result<std::string> HeadlessRun::ResolveProject() {
  Json projects = TRY(Call("ListProjects", Json::array()));
  // Keys are tried in order over all projects, so an ID match anywhere wins over a name match
  // earlier in the list.
  for (const char* key : {"id", "name", "path"}) {
    for (const Json& p : projects) {
      if (p.value(key, "") == options_.project) return p.value("id", "");
    }
  }
  return Fail("project not found: " + options_.project);
}

// The collection's ID and name.
Result<std::pair<std::string, std::string>> HeadlessRun::ResolveCollection(
    const std::string& project_id) {
  if (IsCollectionFile(options_.collection)) {
    std::ifstream in(options_.collection, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // The read is checked after the buffer is copied. The file is then imported, which writes to
    // the database.
    if (!in) return Fail("read " + options_.collection + ": cannot read the file");
    Json imported = TRY(Call("ImportCollection", Json::array({project_id, text.str()})));
    for (const Json& key : imported.value("missingEndpoints", Json::array())) {
      err_ << "not in this project, left out: " << key.get<std::string>() << "\n";
    }
    const Json& c = imported["collection"];
    if (!c.is_object()) return Fail("import " + options_.collection + ": nothing was imported");
    return std::pair{c.value("id", ""), c.value("name", "")};
  }
  Json collections = TRY(Call("ListCollections", Json::array({project_id})));
  for (const char* key : {"id", "name"}) {
    for (const Json& c : collections) {
      if (c.value(key, "") == options_.collection)
        return std::pair{c.value("id", ""), c.value("name", "")};
    }
  }
  return Fail("collection not found: " + options_.collection);
}

int HeadlessRun::Run() {
  if (auto valid = ValidateHeadlessOptions(options_); !valid) {
    err_ << valid.error().message << "\n";
    return kExitSetup;
  }
  auto project_id = ResolveProject();
  if (!project_id) {
    err_ << project_id.error().message << "\n";
    return kExitSetup;
  }

  RunOptions run_options;
  if (!options_.account.empty()) {
    auto accounts = Call("ListProjectAccounts", Json::array({*project_id}));
    if (accounts) {
      for (const Json& a : *accounts) {
        // The last account with a matching label wins. A failed list call ends as account not
        // found.
        if (a.value("label", "") == options_.account) run_options.account_id = a.value("id", "");
      }
    }
    if (run_options.account_id.empty()) {
      err_ << "account not found: " << options_.account << "\n";
      return kExitSetup;
    }
  }

  // The environment is switched for the run and switched back afterwards.
  std::optional<std::string> restore_env;
  if (!options_.env.empty()) {
    std::string env_id;
    if (auto envs = Call("ListEnvironments", Json::array({*project_id}))) {
      for (const Json& e : *envs) {
        if (e.value("name", "") == options_.env) env_id = e.value("id", "");
      }
    }
    if (env_id.empty()) {
      err_ << "environment not found: " << options_.env << "\n";
      return kExitSetup;
    }
    if (auto projects = Call("ListProjects", Json::array())) {
      for (const Json& p : *projects) {
        // The previously active environment ID is remembered. If the project list fails, nothing
        // is restored.
        if (p.value("id", "") == *project_id) restore_env = p.value("activeEnvironmentId", "");
      }
    }
    if (auto set = Call("SetActiveEnvironment", Json::array({*project_id, env_id})); !set) {
      err_ << "environment " << options_.env << ": " << set.error().message << "\n";
      return kExitSetup;
    }
  }
  // restore is called on each exit after the switch: when the collection lookup fails, and right
  // after the run.
  auto restore = [&] {
    if (restore_env) (void)Call("SetActiveEnvironment", Json::array({*project_id, *restore_env}));
  };

  auto collection = ResolveCollection(*project_id);
  if (!collection) {
    restore();
    err_ << collection.error().message << "\n";
    return kExitSetup;
  }
  collection_id_ = collection->first;
  out_ << "Running " << collection->second << std::endl;
  auto ran = Call("RunCollection",
                  Json::array({collection_id_, Json{{"accountID", run_options.account_id}}}));
  // The environment is restored before the run result is checked, so a failed run puts it back
  // too.
  restore();
  if (!ran) {
    err_ << ran.error().message << "\n";
    return kExitSetup;
  }
  CollectionRunDTO run = ran->get<CollectionRunDTO>();
  out_ << SummaryLine(run) << std::endl;

  if (options_.reporter == "junit") {
    std::ofstream report(options_.output, std::ios::binary | std::ios::trunc);
    report << JUnitReport(collection->second, run);
    report.close();
    // close flushes the stream, so checking it afterwards catches both open and write failures.
    if (!report) {
      err_ << "write " << options_.output << ": cannot write the report\n";
      return kExitSetup;
    }
  }
  // Skipped steps count as failures, so a run stopped by bail also exits with kExitFailed.
  return run.fail_count == 0 && run.skip_count == 0 ? kExitPassed : kExitFailed;
}

}  // namespace norvale::workflows
