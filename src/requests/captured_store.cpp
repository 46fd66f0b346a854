/*
 * Keeps, per project id, a name-keyed map of entries, each holding a value, the endpoint that
 * produced it and a time. Loading reads rows with no lock held and merges them in under the
 * exclusive lock. Changes apply to the map first, then to the repository, whose errors are only
 * logged.
 */
#include "requests/captured_store.hpp"

#include <chrono>
#include <mutex>

#include "util/json.hpp"
#include "util/log.hpp"

namespace norvale {

void to_json(Json& json, const CapturedValueDTO& value) {
  json = Json{{"name", value.name}, {"value", value.value}};
  if (!value.endpoint_key.empty()) json["endpointKey"] = value.endpoint_key;
  if (value.captured_at != 0) json["capturedAt"] = value.captured_at;
}

CapturedStore::CapturedStore(std::unique_ptr<CapturedValuesRepository> repo, const Clock& clock)
    : repo_(std::move(repo)), clock_(clock) {}

void CapturedStore::EnsureLoaded(const std::string& project_id) {
  {
    std::shared_lock lock(mu_);
    // Two threads can both miss here and both load. The merge in LoadProject keeps entries already
    // present, so the second load ends with the same map.
    if (projects_.contains(project_id)) return;
  }
  LoadProject(project_id);
}

void CapturedStore::LoadProject(const std::string& project_id) {
  if (!repo_) return;
  auto rows = repo_->ListByProject(project_id);
  if (!rows) {
    Log("captured_values load: {}", rows.error().message);
    return;
  }
  Project loaded;
  for (CapturedValueRow& row : *rows) {
    loaded[row.name] = Entry{std::move(row.value), std::move(row.endpoint_key), row.captured_at};
  }
  std::unique_lock lock(mu_);
  // A value set while the rows were being read is newer than its row:
  // keep it rather than let the read overwrite it.
  if (auto current = projects_.find(project_id); current != projects_.end()) {
    // Every entry already in memory for the project wins over its row, so a reload only adds the
    // names memory lacks.
    for (auto& [name, entry] : current->second) loaded[name] = std::move(entry);
  }
  projects_[project_id] = std::move(loaded);
}

void CapturedStore::Set(const std::string& project_id, const std::string& name,
                        const std::string& value, const std::string& endpoint_key) {
  // The time is read once, so memory and the database get the same value.
  TimePoint now = clock_.Now();
  {
    std::unique_lock lock(mu_);
    projects_[project_id][name] = Entry{value, endpoint_key, now};
  }
  if (!repo_) return;
  if (auto stored = repo_->Upsert(project_id, name, value, endpoint_key, now); !stored) {
    Log("captured_values upsert: {}", stored.error().message);
  }
}

void CapturedStore::Clear(const std::string& project_id) {
  {
    std::unique_lock lock(mu_);
    // Erasing rather than emptying means the next EnsureLoaded reads the database again.
    projects_.erase(project_id);
  }
  if (!repo_) return;
  if (auto cleared = repo_->DeleteByProject(project_id); !cleared) {
    Log("captured_values clear: {}", cleared.error().message);
  }
}

void CapturedStore::PruneByEndpoint(const std::string& project_id, const std::string& endpoint_key,
                                    const std::set<std::string>& keep) {
  {
    std::unique_lock lock(mu_);
    // An unloaded project has nothing in memory to prune, but the database below is still pruned.
    if (auto project = projects_.find(project_id); project != projects_.end()) {
      // With a and b from endpoint E, c from F and keep {a}, pruning E removes only b.
      std::erase_if(project->second, [&](const auto& item) {
        return item.second.endpoint_key == endpoint_key && !keep.contains(item.first);
      });
    }
  }
  if (!repo_) return;
  if (auto pruned = repo_->DeleteByEndpoint(project_id, endpoint_key, keep); !pruned) {
    Log("captured_values prune: {}", pruned.error().message);
  }
}

std::optional<std::map<std::string, std::string>> CapturedStore::Values(
    const std::string& project_id) const {
  std::shared_lock lock(mu_);
  auto project = projects_.find(project_id);
  // Answering absent rather than an empty map lets callers tell an unloaded project from one with
  // no values.
  if (project == projects_.end()) return std::nullopt;
  std::map<std::string, std::string> values;
  for (const auto& [name, entry] : project->second) values.emplace(name, entry.value);
  return values;
}

std::vector<CapturedValueDTO> CapturedStore::List(const std::string& project_id) const {
  std::shared_lock lock(mu_);
  std::vector<CapturedValueDTO> list;
  auto project = projects_.find(project_id);
  if (project == projects_.end()) return list;
  // The map is ordered by name in byte order already.
  for (const auto& [name, entry] : project->second) {
    // The time is cut to whole seconds. The default zero TimePoint gives 0, which to_json leaves
    // out.
    int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(entry.at.time_since_epoch()).count();
    list.push_back(CapturedValueDTO{name, entry.value, entry.endpoint_key, seconds});
  }
  return list;
}

}  // namespace norvale
