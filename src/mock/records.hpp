// The mock server's records and their JSON forms (lower-camel keys, as the
// user interface reads them).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "domain/workflow.hpp"
#include "util/clock.hpp"

namespace norvale::mock {

// The server's state; every field zero when nothing runs (started_at then
// crosses as the zero time "0001-01-01T00:00:00Z").
struct MockStatusDTO {
  bool running = false;
  std::string project_id;  // "projectId", left out when empty
  int port = 0;            // left out when 0
  std::string url;         // "http://localhost:<port>", left out when empty
  TimePoint started_at{};  // UTC
  int64_t request_count = 0;
};

// The value of one "mock:request" event.
struct LogEvent {
  TimePoint timestamp{};  // arrival, crosses in local time with fractions
  std::string method;
  std::string path;  // decoded, without the query
  int status = 0;
  int64_t duration_ms = 0;  // arrival to the end of writing, latency included
  std::string source;       // "custom", "history", "generated", "no-match", ...
  std::string endpoint_id;  // left out when empty
  int64_t body_size = 0;
};

struct SaveMockOverrideInput {
  std::string id;  // empty: the existing override's ID or a new one
  std::string project_id;
  std::string endpoint_id;
  bool enabled = false;
  int64_t status = 0;  // 0 or less: not set
  int64_t latency_ms = 0;
  std::string body;
  std::map<std::string, std::string> headers;
  std::string source;  // empty: "auto"
};

struct MockOverrideDTO {
  std::string id;
  std::string project_id;
  std::string endpoint_id;
  bool enabled = false;
  int64_t status = 0;
  int64_t latency_ms = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // left out when empty
  std::string source;
  TimePoint updated_at{};
};

// Copies the record; its headers JSON becomes the map (unreadable: none).
MockOverrideDTO ToMockOverrideDTO(const MockOverride& row);

// RFC 3339 in the machine's local zone with the fraction of a second kept
// ("2026-03-01T11:00:00.25+01:00").
std::string FormatLocalRfc3339(TimePoint time);

// One line for a request log: "GET /api/users/42 200 generated 3ms 111B",
// from the value of a "mock:request" event.
std::string FormatRequestLine(const nlohmann::json& event);

void to_json(nlohmann::json& json, const MockStatusDTO& value);
void to_json(nlohmann::json& json, const LogEvent& value);
void to_json(nlohmann::json& json, const MockOverrideDTO& value);
void from_json(const nlohmann::json& json, SaveMockOverrideInput& value);
void to_json(nlohmann::json& json, const SaveMockOverrideInput& value);

}  // namespace norvale::mock
