// Records of the workflow features and the repository interfaces over them:
// endpoint tests and capture rules (hung on a project and an endpoint key),
// captured values, data sets, collections with their steps, scratch
// requests and mock overrides. src/repository has the SQL implementations.
//
// Every repository may be called from any thread; the one database
// connection orders the statements and each replace runs in one
// transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.hpp"
#include "util/result.hpp"
#include "util/text.hpp"

namespace norvale {

// The key under which tests, captures, captured values and data sets hang
// on an endpoint: the method upper-cased, one blank, the path exactly as
// given (route placeholders and query string included). Keyed by route
// text rather than endpoint ID so that they outlive rescans.
inline std::string EndpointKey(std::string_view method, std::string_view path) {
  std::string key = ToUpper(method);
  key += ' ';
  key += path;
  return key;
}

struct EndpointTest {
  std::string id;
  std::string project_id;
  std::string endpoint_key;
  std::string name;
  std::string kind;
  std::string json_path;
  std::string op;
  std::string expected;
  int64_t sort_order = 0;
  TimePoint created_at{};
  TimePoint updated_at{};
};

struct EndpointCapture {
  std::string id;
  std::string project_id;
  std::string endpoint_key;
  std::string name;
  std::string source;  // "body" (also when empty) or "header"
  std::string path;    // a JSON path for "body", a header name for "header"
  int64_t sort_order = 0;
  TimePoint created_at{};
  TimePoint updated_at{};
};

struct CapturedValueRow {
  std::string name;
  std::string value;
  std::string endpoint_key;
  TimePoint captured_at{};
};

struct CollectionItem {
  std::string id;
  std::string collection_id;
  std::string endpoint_id;
  int64_t sort_order = 0;
  std::string body_override;
  std::string headers_override;
  bool skip_on_failure = false;
  bool iterate_dataset = false;
  TimePoint created_at{};
  TimePoint updated_at{};
};

struct Collection {
  std::string id;
  std::string project_id;
  std::string name;
  std::string description;
  int64_t sort_order = 0;
  TimePoint created_at{};
  TimePoint updated_at{};
  std::vector<CollectionItem> items;  // by sort order
};

struct ScratchRequest {
  std::string id;
  std::string project_id;
  std::string name;
  std::string method;
  std::string url;
  std::string headers_json;
  std::string body;
  std::string response_json;  // "" when no response is stored
  int64_t sort_order = 0;
  TimePoint created_at{};
  TimePoint updated_at{};
};

// Where an override's body came from: "auto" or a user edit.
using MockSource = std::string;

struct MockOverride {
  std::string id;
  std::string project_id;
  std::string endpoint_id;
  bool enabled = true;
  int64_t status = 200;
  int64_t latency_ms = 0;
  std::string body;
  std::string headers_json;
  MockSource source;
  TimePoint created_at{};
  TimePoint updated_at{};
};

// Lists ordered by the user are saved as a whole per owner: `Replace`
// deletes every row of the owner and inserts the list again in one
// transaction. Each row keeps its ID (a new UUID when empty), takes its list
// position as sort order, and gets created_at = updated_at = now.

class TestRepository {
 public:
  virtual ~TestRepository() = default;
  virtual Status DeleteByEndpoint(const std::string& project_id,
                                  const std::string& endpoint_key) = 0;
  // Ordered by sort order, then creation time.
  virtual Result<std::vector<EndpointTest>> List(const std::string& project_id,
                                                 const std::string& endpoint_key) = 0;
  virtual Status Replace(const std::string& project_id, const std::string& endpoint_key,
                         const std::vector<EndpointTest>& tests) = 0;
};

class CaptureRepository {
 public:
  virtual ~CaptureRepository() = default;
  virtual Status DeleteByEndpoint(const std::string& project_id,
                                  const std::string& endpoint_key) = 0;
  // Ordered by sort order, then creation time.
  virtual Result<std::vector<EndpointCapture>> List(const std::string& project_id,
                                                    const std::string& endpoint_key) = 0;
  virtual Status Replace(const std::string& project_id, const std::string& endpoint_key,
                         const std::vector<EndpointCapture>& captures) = 0;
};

class CollectionRepository {
 public:
  virtual ~CollectionRepository() = default;
  // Inserts the collection (a new UUID when its ID is empty) without its
  // items; answers the copy with ID and both times set.
  virtual Result<Collection> Create(const Collection& collection) = 0;
  // Steps and the stored last run go with the collection.
  virtual Status Delete(const std::string& id) = 0;
  virtual Result<std::optional<Collection>> Get(const std::string& id) = 0;
  // Ordered by sort order, then creation time; each with its steps.
  virtual Result<std::vector<Collection>> List(const std::string& project_id) = 0;
  virtual Status ReplaceItems(const std::string& collection_id,
                              const std::vector<CollectionItem>& items) = 0;
  // Name, description and sort order; items are not written. A missing row
  // is not reported.
  virtual Status Update(const Collection& collection) = 0;
};

class MockRepository {
 public:
  virtual ~MockRepository() = default;
  virtual Status Delete(const std::string& id) = 0;
  virtual Status DeleteByProject(const std::string& project_id) = 0;
  virtual Result<std::optional<MockOverride>> Get(const std::string& project_id,
                                                  const std::string& endpoint_id) = 0;
  // Most recently changed first.
  virtual Result<std::vector<MockOverride>> List(const std::string& project_id) = 0;
  // Upsert by ID. A new ID for an endpoint that already has an override
  // fails on the (project, endpoint) unique constraint.
  virtual Status Save(const MockOverride& override_row) = 0;
};

}  // namespace norvale
