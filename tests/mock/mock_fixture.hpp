// A migrated database holding the real Laravel fixture application's routes
// (scanned once per test program with the real PHP interpreter) as project
// p1's endpoints, a mock service over it, and helpers to talk to the server
// and read the events it emits.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>

#include "drivers/laravel/driver.hpp"
#include "mock/manager.hpp"
#include "mock/service.hpp"
#include "repository/endpoint_repo.hpp"
#include "repository/history_repository.hpp"
#include "repository/mock_repo.hpp"
#include "repository/repo_fixture.hpp"
#include "util/json.hpp"

namespace norvale::mock::testing {

inline const std::string kFixtureApp =
    std::string(NORVALE_SOURCE_DIR) + "/tests/fixtures/laravel-app";

// The fixture app's routes, scanned once.
inline const std::vector<Endpoint>& FixtureEndpoints() {
  static const std::vector<Endpoint> endpoints = [] {
    laravel::PhpLookupOptions options;
    options.environment = [] {
      return std::vector<std::string>{"PATH=/usr/bin:/bin", "SHELL=/nonexistent/shell",
                                      "HOME=/tmp"};
    };
    laravel::Driver driver(std::make_shared<SystemProcessRunner>(), options);
    auto scanned = driver.Scan(Context::Background(), kFixtureApp);
    if (!scanned) {
      ADD_FAILURE() << "scan: " << scanned.error().message;
      return std::vector<Endpoint>{};
    }
    return *scanned;
  }();
  return endpoints;
}

// Collects "mock:request" events; waits for them to arrive (they are sent
// once an answer is written, after the client may already have read it).
class EventLog {
 public:
  EventEmitter Emitter() {
    return [this](const std::string& name, Json data) {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(name, "mock:request");
      EXPECT_TRUE(data.is_array() && data.size() == 1) << data.dump();
      events_.push_back(data.at(0));
      arrived_.notify_all();
    };
  }
  // The events once `count` have arrived (or after two seconds).
  std::vector<Json> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(2), [&] { return events_.size() >= count; });
    return events_;
  }
  Json Last() {
    auto all = WaitFor(1);
    return all.empty() ? Json() : all.back();
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Json> events_;
};

class MockServerTest : public norvale::testing::MigratedDatabase {
 protected:
  void SetUp() override {
    MigratedDatabase::SetUp();
    std::vector<Endpoint> endpoints = FixtureEndpoints();
    ASSERT_FALSE(endpoints.empty());
    endpoint_repo_ = std::make_unique<SqlEndpointRepository>(db());
    history_repo_ = std::make_unique<SqlHistoryRepository>(db());
    mock_repo_ = std::make_unique<SqlMockRepository>(db(), clock_);
    ASSERT_TRUE(endpoint_repo_->Replace("p1", endpoints));
    // With the change counter the application gives it: every test also
    // checks that what is kept in memory never outlives a change.
    service_ = std::make_unique<Service>(*endpoint_repo_, *history_repo_, *mock_repo_, clock_,
                                         events_.Emitter(), CountDatabaseChanges(db()),
                                         MakeHttpMockServer);
  }
  void TearDown() override { service_.reset(); }

  // The stored ID of the fixture endpoint "METHOD /path".
  std::string EndpointID(const std::string& method, const std::string& path) {
    auto listed = endpoint_repo_->List("p1");
    EXPECT_TRUE(listed);
    for (const Endpoint& e : *listed) {
      if (e.method == method && e.path == path) return e.id;
    }
    ADD_FAILURE() << "no endpoint " << method << " " << path;
    return "";
  }

  int Start(int port = 0, StartOptions options = {}) {
    auto status = service_->StartMockServer("p1", port, options);
    EXPECT_TRUE(status) << (status ? "" : status.error().message);
    return status ? status->port : 0;
  }

  httplib::Client Client(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    return client;
  }

  std::unique_ptr<SqlEndpointRepository> endpoint_repo_;
  std::unique_ptr<SqlHistoryRepository> history_repo_;
  std::unique_ptr<SqlMockRepository> mock_repo_;
  EventLog events_;
  std::unique_ptr<Service> service_;
};

}  // namespace norvale::mock::testing
