// Route-list snapshots: one is recorded after each scan that changed the
// API, the newest 50 per project are kept, and any one can be compared with
// the snapshot before it.
//
// Thread-safety: every method may be called from any thread; the
// repository orders the statements.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/endpoint.hpp"
#include "domain/snapshot.hpp"
#include "snapshots/payload.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace norvale::snapshots {

// How many snapshots a project keeps.
inline constexpr int kKeepSnapshots = 50;

struct SnapshotSummary {
  std::string id;
  std::string project_id;
  int64_t endpoint_count = 0;
  TimePoint scanned_at{};
  int64_t added = 0;
  int64_t removed = 0;
  int64_t changed = 0;
};

struct SnapshotDiff {
  std::string id;
  TimePoint scanned_at{};
  std::string previous_id;  // "" for a project's oldest snapshot
  Diff diff;
};

class Service {
 public:
  // Both borrowed; they outlive the service.
  Service(SnapshotRepository& snapshots, const Clock& clock)
      : snapshots_(snapshots), clock_(clock) {}

  // Stores a snapshot of `endpoints` (the filtered list as stored by the
  // scan) unless it equals the project's latest one, then trims the
  // project to the newest kKeepSnapshots. The scan logs an error and goes on.
  Status RecordSnapshot(const std::string& project_id, const std::vector<Endpoint>& endpoints);

  // Newest first with change counts against the next older snapshot of the
  // page (the page's last one has zero counts). "" → empty list; a limit
  // below 1 means 50.
  Result<std::vector<SnapshotSummary>> ListSnapshots(const std::string& project_id, int limit);

  // The difference from the snapshot before it; nothing when the ID is
  // unknown; an error when either payload no longer decodes.
  Result<std::optional<SnapshotDiff>> GetSnapshotDiff(const std::string& id);

 private:
  SnapshotRepository& snapshots_;
  const Clock& clock_;
};

void to_json(nlohmann::json& json, const SnapshotSummary& value);
void to_json(nlohmann::json& json, const SnapshotDiff& value);

}  // namespace norvale::snapshots
