// The captured values of every project, kept in memory for the variable
// resolution of each request and written through to the database so that
// they survive a restart.
//
// A project's rows are read once per process, on first use ("loaded" from
// then on, even when it has none). Changes go to memory first, under the
// exclusive lock, then to the database outside the lock; a database
// failure is logged and memory stays as it is, so a request never fails
// because a value could not be stored.
//
// Thread-safety: every method may be called from any thread; one
// read-write lock guards the map (shared for reads, exclusive for changes).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "repository/captured_values_repo.hpp"
#include "util/clock.hpp"

namespace norvale {

struct CapturedValueDTO {
  std::string name;
  std::string value;
  std::string endpoint_key;
  int64_t captured_at = 0;  // Unix seconds

  bool operator==(const CapturedValueDTO&) const = default;
};

// JSON keys "name", "value", "endpointKey" (left out when empty),
// "capturedAt" (left out when 0).
void to_json(nlohmann::json& json, const CapturedValueDTO& value);

class CapturedStore {
 public:
  // `repo` may be null: the store then lives in memory only.
  explicit CapturedStore(std::unique_ptr<CapturedValuesRepository> repo,
                         const Clock& clock = SystemClock::Instance());

  // Loads the project unless it already is.
  void EnsureLoaded(const std::string& project_id);
  // (Re)reads the project's rows. A failed read is logged and leaves the
  // project unloaded, so the next use tries again.
  void LoadProject(const std::string& project_id);
  // Remembers `value` under the name (replacing any value of that name,
  // whichever endpoint produced it) and stores it.
  void Set(const std::string& project_id, const std::string& name, const std::string& value,
           const std::string& endpoint_key);
  // Forgets and deletes every value of the project; it becomes unloaded.
  void Clear(const std::string& project_id);
  // Removes the values produced by `endpoint_key` whose names are not in
  // `keep`; values of other endpoints stay.
  void PruneByEndpoint(const std::string& project_id, const std::string& endpoint_key,
                       const std::set<std::string>& keep);
  // Name -> value, or absent when the project is not loaded.
  std::optional<std::map<std::string, std::string>> Values(const std::string& project_id) const;
  // The project's values sorted by name; empty when not loaded.
  std::vector<CapturedValueDTO> List(const std::string& project_id) const;

  CapturedValuesRepository* repository() { return repo_.get(); }

 private:
  struct Entry {
    std::string value;
    std::string endpoint_key;
    TimePoint at{};
  };
  using Project = std::map<std::string, Entry>;

  mutable std::shared_mutex mu_;
  std::map<std::string, Project> projects_;
  std::unique_ptr<CapturedValuesRepository> repo_;
  const Clock& clock_;
};

}  // namespace norvale
