// Collections and their runner, endpoint datasets and data-driven runs,
// scratch requests, and collection files.
//
// Runs are sequential on the caller's thread and report each result as an
// event while they go: "collection:run:start", "collection:run:progress",
// "collection:run:done" and the "dataset:run:*" three. A collection runs
// at most once at a time; a running one can be cancelled before its next
// step.
//
// Thread-safety: every operation may be called from any thread; runs of
// different collections may overlap.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/shell_context.hpp"
#include "core/endpoint.hpp"
#include "domain/project.hpp"
#include "domain/workflow.hpp"
#include "repository/collection_run_repo.hpp"
#include "repository/dataset_repo.hpp"
#include "repository/scratch_repo.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "workflows/records.hpp"
#include "workflows/sender.hpp"

namespace norvale::workflows {

// Pushes one event; `data` is the JSON array of the event's values.
using EventEmitter = std::function<void(const std::string& name, Json data)>;

// The largest collection file ImportCollection reads.
inline constexpr size_t kMaxCollectionFileBytes = 16 * 1024 * 1024;

struct ServiceDeps {
  Database& db;
  CollectionRepository& collections;
  CollectionRunRepository& runs;
  DatasetRepository& datasets;
  ScratchRepository& scratch;
  EndpointRepository& endpoints;
  TestRepository& tests;
  CaptureRepository& captures;
  RequestSender& sender;
  const Clock& clock;
  EventEmitter emit;  // may be empty
  // The value generator of the project's framework; empty means the
  // fallback generator for every project.
  std::function<const BodyValueGen&(const std::string& project_id)> value_gen;
  // The front's dialogs, or null when none can be shown; may be empty.
  std::function<Dialogs*()> dialogs;
};

class Service {
 public:
  explicit Service(ServiceDeps deps) : d_(std::move(deps)) {}

  // Collections. An empty project ID lists nothing.
  Result<std::vector<CollectionDTO>> ListCollections(const std::string& project_id);
  // Creates (empty ID) or updates the collection and replaces its steps with
  // the input's, in order; answers the stored collection, or null when an
  // update names no stored collection.
  Result<std::optional<CollectionDTO>> SaveCollection(const SaveCollectionInput& input);
  Status DeleteCollection(const std::string& id);

  // Runs every step, stores the run as the collection's last and answers
  // it. Fails with "collection is already running" while another run of
  // the same collection is going on.
  Result<CollectionRunDTO> RunCollection(const std::string& id, const RunOptions& options = {});
  // Stops the collection's run before its next step: the steps not yet
  // started are reported as skipped. Nothing happens when it is not
  // running.
  void CancelCollectionRun(const std::string& id);
  // Null when the collection never ran.
  Result<std::optional<CollectionRunDTO>> GetLastCollectionRun(const std::string& id);
  std::map<std::string, CollectionRunDTO> ListLastCollectionRuns(const std::string& project_id);

  // Datasets. Rows are kept and sent as the exact text the user gave.
  Result<std::string> GetEndpointDataset(const std::string& project_id,
                                         const std::string& endpoint_key);
  Status SaveEndpointDataset(const std::string& project_id, const std::string& endpoint_key,
                             const std::string& rows_json);
  // A compact JSON array of `count` (1..500) bodies generated from the
  // endpoint's inferred schema; nothing is stored.
  Result<std::string> GenerateDatasetRows(const std::string& endpoint_id, int count);
  Result<DatasetRunDTO> RunEndpointDataset(const std::string& project_id,
                                           const std::string& endpoint_id);

  // Scratch requests. A request without ID gets a new random one.
  Result<std::vector<ScratchRequestDTO>> ListScratchRequests(const std::string& project_id);
  Result<ScratchRequestDTO> SaveScratchRequest(ScratchRequestDTO request);
  Status DeleteScratchRequest(const std::string& id);

  // Collection files: endpoints are named by method and path, so a file
  // moves between projects. Import writes everything or nothing.
  Result<std::string> ExportCollection(const std::string& id);
  // The path written, or "" when the user cancels the dialog.
  Result<std::string> ExportCollectionToFile(const std::string& id);
  Result<ImportCollectionResult> ImportCollection(const std::string& project_id,
                                                  const std::string& payload);

 private:
  // Marks the collection as running for the life of the guard.
  class RunGuard;

  void Emit(const std::string& name, Json value) const;
  void StoreRun(const CollectionRunDTO& run);
  const BodyValueGen& ValueGen(const std::string& project_id) const;

  ServiceDeps d_;
  std::mutex runs_mu_;
  // Collection ID -> cancel flag of its run in progress.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> active_runs_;
};

// The route path with each parameter ("{user}", optional "{user?}")
// written as a variable reference ("{{user}}"); "" when it has none.
std::string RouteParamsAsVariables(const std::string& path);

// The name proposed when a collection is saved to a file: blanks become
// "_", lower-cased, with ".norvale.json"; "collection.norvale.json" when
// the name is empty.
std::string ExportFileName(const std::string& collection_name);

}  // namespace norvale::workflows
