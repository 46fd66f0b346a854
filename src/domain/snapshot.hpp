// Snapshots of a project's endpoint list, one per scan, and the repository
// interface over table endpoint_snapshots. The snapshot recorder defines
// the hash and the payload.
//
// Every repository may be called from any thread; the one database
// connection orders the statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.hpp"
#include "util/result.hpp"

namespace norvale {

struct EndpointSnapshot {
  std::string id;  // a new UUID when saved empty
  std::string project_id;
  std::string hash;
  std::string payload_json;  // empty in List results
  int64_t endpoint_count = 0;
  TimePoint scanned_at{};
  TimePoint created_at{};  // now when saved as the zero time
};

class SnapshotRepository {
 public:
  virtual ~SnapshotRepository() = default;
  virtual Result<std::optional<EndpointSnapshot>> GetByID(const std::string& id) = 0;
  // The snapshot with the latest scan time.
  virtual Result<std::optional<EndpointSnapshot>> Latest(const std::string& project_id) = 0;
  // Newest scan first, without payloads; a limit of 0 or less means 50.
  virtual Result<std::vector<EndpointSnapshot>> List(const std::string& project_id, int limit) = 0;
  // The latest snapshot scanned strictly before `time`.
  virtual Result<std::optional<EndpointSnapshot>> Predecessor(const std::string& project_id,
                                                              TimePoint time) = 0;
  virtual Status Save(const EndpointSnapshot& snapshot) = 0;
  // Deletes the project's snapshots beyond the newest `keep` (by scan
  // time) in one statement; nothing when `keep` is 0 or less.
  virtual Status TrimOldest(const std::string& project_id, int keep) = 0;
};

}  // namespace norvale
