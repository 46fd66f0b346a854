// A migrated database with two projects and their scanned endpoints, the
// real workflow repositories over it, a scripted request sender, and the
// events the service emits, for the workflow tests.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "repository/capture_repo.hpp"
#include "repository/collection_repo.hpp"
#include "repository/endpoint_repo.hpp"
#include "repository/repo_fixture.hpp"
#include "repository/test_repo.hpp"
#include "workflows/service.hpp"

namespace norvale::workflows::testing {

// Answers from a script: `answer` gives the status (or an error) for each
// request, and every request is kept for inspection.
class FakeSender final : public RequestSender {
 public:
  using Answer = std::function<Result<StepResponse>(const StepRequest&)>;

  Result<StepResponse> Send(const StepRequest& request) override {
    Answer answer;
    {
      std::lock_guard lock(mu_);
      sent_.push_back(request);
      answer = answer_;
    }
    if (answer) return answer(request);
    return Status(200);
  }

  void SetAnswer(Answer answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }
  std::vector<StepRequest> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

  static StepResponse Status(int status, std::vector<TestResultDTO> results = {}) {
    StepResponse r;
    r.response.status = status;
    r.response.duration_ms = 7;
    r.test_results = std::move(results);
    return r;
  }

 private:
  std::mutex mu_;
  Answer answer_;
  std::vector<StepRequest> sent_;
};

struct Event {
  std::string name;
  Json value;
};

class WorkflowTest : public norvale::testing::MigratedDatabase {
 protected:
  void SetUp() override {
    MigratedDatabase::SetUp();
    parts_ =
        std::make_unique<Parts>(db(), clock_, sender_, [this](const std::string& name, Json data) {
          {
            std::lock_guard lock(events_mu_);
            events_.push_back({name, data.at(0)});
          }
          if (on_event_) on_event_(name, data);
        });
    // Stored in this order, so p1's IDs are p1#0 .. p1#4.
    std::vector<Endpoint> p1 = {Make("POST", "/api/login"), Make("POST", "/api/users"),
                                Make("GET", "/api/users/{id}"), Make("PUT", "/api/users/{id}"),
                                Make("DELETE", "/api/users/{id}")};
    ASSERT_TRUE(parts_->endpoints.Replace("p1", p1));
    std::vector<Endpoint> p2 = {Make("GET", "/api/users/{id}"), Make("POST", "/api/users")};
    ASSERT_TRUE(parts_->endpoints.Replace("p2", p2));
  }

  static Endpoint Make(const std::string& method, const std::string& path) {
    Endpoint e;
    e.method = method;
    e.path = path;
    e.framework = "laravel";
    return e;
  }

  Service& service() { return parts_->service; }

  std::vector<Event> Events() {
    std::lock_guard lock(events_mu_);
    return events_;
  }
  std::vector<std::string> EventNames() {
    std::vector<std::string> names;
    for (const Event& e : Events()) names.push_back(e.name);
    return names;
  }

  // A collection of project p1 with the given steps.
  std::string SaveSteps(std::vector<CollectionItemDTO> items, const std::string& name = "Flow") {
    auto saved =
        service().SaveCollection({.project_id = "p1", .name = name, .items = std::move(items)});
    EXPECT_TRUE(saved.has_value() && saved->has_value());
    return saved && *saved ? (*saved)->id : "";
  }

  int64_t Count(const std::string& table) {
    return std::stoll(QueryText("SELECT count(*) FROM " + table));
  }

  // Built once the database is open.
  struct Parts {
    Parts(Database& db, const Clock& clock, RequestSender& sender, EventEmitter emit)
        : endpoints(db, clock),
          collections(db, clock),
          runs(db, clock),
          datasets(db, clock),
          scratch(db, clock),
          tests(db, clock),
          captures(db, clock),
          service(ServiceDeps{.db = db,
                              .collections = collections,
                              .runs = runs,
                              .datasets = datasets,
                              .scratch = scratch,
                              .endpoints = endpoints,
                              .tests = tests,
                              .captures = captures,
                              .sender = sender,
                              .clock = clock,
                              .emit = std::move(emit)}) {}
    SqlEndpointRepository endpoints;
    SqlCollectionRepository collections;
    CollectionRunRepository runs;
    DatasetRepository datasets;
    ScratchRepository scratch;
    SqlTestRepository tests;
    SqlCaptureRepository captures;
    Service service;
  };

  FakeSender sender_;
  std::mutex events_mu_;
  std::vector<Event> events_;
  // Also called with every event, on the emitting thread, when set.
  std::function<void(const std::string&, const Json&)> on_event_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace norvale::workflows::testing
