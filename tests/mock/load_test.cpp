// The mock server under load from wrk on loopback: 64 connections for ten
// seconds. No error, no crash, and the server counts every request sent.
#include <re2/re2.h>

#include <thread>

#include "mock_fixture.hpp"
#include "util/process.hpp"

namespace norvale::mock {
namespace {

using namespace std::chrono_literals;

using MockLoad = testing::MockServerTest;

TEST_F(MockLoad, WrkLoadLosesNothing) {
  auto listing = endpoint_repo_->List("p1");
  ASSERT_TRUE(listing);
  std::string users_id;
  for (const Endpoint& e : *listing) {
    if (e.method == "GET" && e.path == "/api/users") users_id = e.id;
  }
  SaveMockOverrideInput custom{
      .project_id = "p1", .endpoint_id = users_id, .enabled = true, .body = R"({"data":[]})"};
  ASSERT_TRUE(service_->SaveMockOverride(custom));
  auto status = service_->StartMockServer("p1", 0);
  ASSERT_TRUE(status) << status.error().message;

  SystemProcessRunner runner;
  ProcessSpec wrk{.program = "wrk",
                  .args = {"-t2", "-c64", "-d10s", "--timeout", "10s", "-s",
                           std::string(NORVALE_TEST_DATA) + "/wrk_counter.lua",
                           "http://127.0.0.1:" + std::to_string(status->port)},
                  .working_dir = "",
                  .env = std::nullopt,
                  .timeout = 60s};
  auto run = runner.Run(Context::Background(), wrk);
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->Succeeded()) << run->start_error << run->err << run->out;
  int64_t sent = 0, completed = 0, errors = -1;
  ASSERT_TRUE(RE2::PartialMatch(run->out, R"(RESULT sent=(\d+) completed=(\d+) errors=(\d+))",
                                &sent, &completed, &errors))
      << run->out;
  EXPECT_EQ(errors, 0) << run->out;
  EXPECT_GT(completed, 1000);
  // Requests still in flight when wrk stopped were answered but not read.
  EXPECT_LE(sent - completed, 64);
  EXPECT_GE(sent, completed);
  // The server finishes those last requests on its own threads.
  // On a busy machine that can take a while.
  for (int i = 0; i < 3000 && service_->MockServerStatus().request_count < sent; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(service_->MockServerStatus().request_count, sent) << run->out;

  httplib::Client after("127.0.0.1", status->port);
  auto res = after.Get("/api/users");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(service_->StopMockServer());
}

}  // namespace
}  // namespace norvale::mock
