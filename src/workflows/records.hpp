// Records of collections, their runs, datasets, scratch requests and
// collection files as they cross to the user interface.
//
// JSON keys (lower camel; keys marked ? are left out when empty or false):
// - CollectionItemDTO: "id"?, "endpointID", "bodyOverride"?,
//   "headersOverride"?, "skipOnFailure"?, "iterateDataset"?
// - CollectionDTO: "id", "projectID", "name", "description"?, "sortOrder",
//   "items"; SaveCollectionInput the same with "id"? and "sortOrder"?
// - CollectionRunItemDTO: "endpointID", "method", "path", "status",
//   "durationMs", "pass", "skipped"?, "error"?, "testResults"?
// - CollectionRunDTO: "collectionID", "startedAt" (Unix seconds),
//   "durationMs", "passCount", "failCount", "skipCount", "cancelled"?,
//   "items"
// - RunOptions: "accountID"?
// - DatasetRowResultDTO: "index", "status", "durationMs", "pass", "error"?
// - DatasetRunDTO: "endpointKey", "total", "passCount", "failCount",
//   "durationMs", "rows"
// - ScratchRequestDTO: "id", "projectID", "name", "method", "url",
//   "headersJson", "body", "responseJson"?, "sortOrder"
// - ImportCollectionResult: "collection" (null when it cannot be read
//   back), "missingEndpoints"?
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assertions/runner.hpp"
#include "domain/workflow.hpp"

namespace norvale::workflows {

struct CollectionItemDTO {
  std::string id;
  std::string endpoint_id;
  std::string body_override;
  std::string headers_override;  // a JSON object of header name to value
  bool skip_on_failure = false;
  bool iterate_dataset = false;
};

struct CollectionDTO {
  std::string id;
  std::string project_id;
  std::string name;
  std::string description;
  int64_t sort_order = 0;
  std::vector<CollectionItemDTO> items;
};

struct SaveCollectionInput {
  std::string id;  // empty: create
  std::string project_id;
  std::string name;
  std::string description;
  int64_t sort_order = 0;
  std::vector<CollectionItemDTO> items;  // in step order
};

// One executed request of a run, or one step that was not executed.
struct CollectionRunItemDTO {
  std::string endpoint_id;
  std::string method;
  std::string path;    // "<path> [#<row>]" for the rows of an iterating step
  int64_t status = 0;  // 0 when no response
  int64_t duration_ms = 0;
  bool pass = false;
  bool skipped = false;
  std::string error;
  std::vector<TestResultDTO> test_results;
};

// passCount + failCount = executed requests; skipCount = steps not
// executed; items = all three together.
struct CollectionRunDTO {
  std::string collection_id;
  int64_t started_at = 0;  // Unix seconds
  int64_t duration_ms = 0;
  int64_t pass_count = 0;
  int64_t fail_count = 0;
  int64_t skip_count = 0;
  bool cancelled = false;
  std::vector<CollectionRunItemDTO> items;
};

// How a run authenticates: the given account, else the project's default.
struct RunOptions {
  std::string account_id;
};

struct DatasetRowResultDTO {
  int64_t index = 0;
  int64_t status = 0;
  int64_t duration_ms = 0;
  bool pass = false;
  std::string error;
};

struct DatasetRunDTO {
  std::string endpoint_key;
  int64_t total = 0;
  int64_t pass_count = 0;
  int64_t fail_count = 0;
  int64_t duration_ms = 0;
  std::vector<DatasetRowResultDTO> rows;
};

struct ScratchRequestDTO {
  std::string id;
  std::string project_id;
  std::string name;
  std::string method;
  std::string url;
  std::string headers_json;  // opaque to the backend
  std::string body;
  std::string response_json;  // opaque; empty when nothing was sent yet
  int64_t sort_order = 0;
};

struct ImportCollectionResult {
  std::optional<CollectionDTO> collection;
  std::vector<std::string> missing_endpoints;  // endpoint keys
};

// The stored collection as the user interface sees it (no timestamps).
CollectionDTO ToCollectionDTO(const Collection& collection);

void to_json(nlohmann::json& json, const CollectionItemDTO& value);
void from_json(const nlohmann::json& json, CollectionItemDTO& value);
void to_json(nlohmann::json& json, const CollectionDTO& value);
void from_json(const nlohmann::json& json, SaveCollectionInput& value);
void to_json(nlohmann::json& json, const CollectionRunItemDTO& value);
void from_json(const nlohmann::json& json, CollectionRunItemDTO& value);
void to_json(nlohmann::json& json, const CollectionRunDTO& value);
void from_json(const nlohmann::json& json, CollectionRunDTO& value);
void from_json(const nlohmann::json& json, RunOptions& value);
void to_json(nlohmann::json& json, const DatasetRowResultDTO& value);
void to_json(nlohmann::json& json, const DatasetRunDTO& value);
void to_json(nlohmann::json& json, const ScratchRequestDTO& value);
void from_json(const nlohmann::json& json, ScratchRequestDTO& value);
void to_json(nlohmann::json& json, const ImportCollectionResult& value);

}  // namespace norvale::workflows
