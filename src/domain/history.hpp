// The request history: one entry per request sent for a project, and the
// repository interface over table request_history. The request pipeline
// decides what the texts hold; the mock server replays the latest success.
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

// A project keeps at most this many history entries.
inline constexpr int kHistoryKeep = 5000;

struct HistoryEntry {
  std::string id;  // a new UUID when saved empty
  std::string project_id;
  std::string endpoint_id;  // may be empty
  std::string method;
  std::string url;
  std::string request_headers;  // JSON object text, or "null"
  std::string request_body;
  int64_t response_status = 0;   // 0 when no response came
  std::string response_headers;  // JSON object text of name -> values
  std::string response_body;
  bool body_truncated = false;  // the server sent more than the client kept
  int64_t duration_ms = 0;
  int64_t size_bytes = 0;
  std::string error;
  std::string test_results_json;  // JSON array text, or empty
  TimePoint created_at{};         // now when saved as the zero time
};

class HistoryRepository {
 public:
  virtual ~HistoryRepository() = default;
  virtual Status Clear(const std::string& project_id) = 0;
  virtual Result<std::optional<HistoryEntry>> GetByID(const std::string& id) = 0;
  // The newest entry of the endpoint with a status from 200 to 299.
  virtual Result<std::optional<HistoryEntry>> LatestSuccessByEndpoint(
      const std::string& project_id, const std::string& endpoint_id) = 0;
  // Newest first; a limit of 0 or less means 100.
  virtual Result<std::vector<HistoryEntry>> List(const std::string& project_id, int limit) = 0;
  virtual Status Save(const HistoryEntry& entry) = 0;
  // Deletes the project's entries beyond the newest `keep` in one
  // statement; nothing when `keep` is 0 or less.
  virtual Status TrimOldest(const std::string& project_id, int keep) = 0;
};

}  // namespace norvale
