// The collection runner and the dataset runner: counting, skipping,
// dataset rows, events, the stored last run, cancellation and refusal of a
// second run; against a scripted sender and a real loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "httpclient/url.hpp"
#include "support/local_http_server.hpp"
#include "workflow_fixture.hpp"

namespace norvale::workflows {
namespace {

using ::testing::ElementsAre;
using testing::FakeSender;
using testing::WorkflowTest;

using RunnerTest = WorkflowTest;

// A status-kind test result for the scripted answers to attach to a response.
TestResultDTO Result(const std::string& name, bool pass, const std::string& message = "") {
  return {.name = name, .kind = "status", .pass = pass, .message = message};
}

// One run through every rule: a failing step without skip-on-failure does
// not stop the run; an iterating step sends each row's own text and names
// the rows; its failure with skip-on-failure skips the rest; a step whose
// endpoint is gone is reported as such even then.
TEST_F(RunnerTest, CountsSkipsAndIteratesInStepOrder) {
  // Key order and a 20-digit integer must reach the server untouched.
  ASSERT_TRUE(service().SaveEndpointDataset(
      "p1", "PUT /api/users/{id}", R"([ {"z":1,"a":2} , {"id":123456789012345678901}, "plain" ])"));
  // Five steps: login with body and header overrides; p1#2, a GET, with header text that is not
  // JSON; p1#3, a PUT that iterates three rows and skips on failure; p1#4, a DELETE; and p1#99,
  // which does not exist.
  std::string id = SaveSteps({
      {.endpoint_id = "p1#0",
       .body_override = R"({"email":"{{email}}"})",
       .headers_override = R"({"X-Trace":"t1","Bad":5})"},
      {.endpoint_id = "p1#2", .headers_override = "not json"},
      {.endpoint_id = "p1#3",
       .body_override = "unused",
       .skip_on_failure = true,
       .iterate_dataset = true},
      {.endpoint_id = "p1#4"},
      {.endpoint_id = "p1#99"},
  });
  // A GET gets 200 with a failing test. The row holding the 20-digit number gets 422. Everything
  // else passes: 201 for POST, 200 otherwise.
  sender_.SetAnswer([](const StepRequest& r) -> norvale::Result<StepResponse> {
    if (r.method == "GET")
      return FakeSender::Status(200, {Result("Status is 200", false, "got 404")});
    if (r.body.find("1234") != std::string::npos) return FakeSender::Status(422);
    return FakeSender::Status(r.method == "POST" ? 201 : 200, {Result("ok", true)});
  });

  auto run = service().RunCollection(id);
  ASSERT_TRUE(run.has_value()) << run.error().message;

  // Five requests: login, the GET and the three rows. The DELETE and the missing endpoint send
  // nothing.
  std::vector<StepRequest> sent = sender_.sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].project_id, "p1");
  EXPECT_EQ(sent[0].endpoint_id, "p1#0");
  EXPECT_EQ(sent[0].path, "/api/login");
  EXPECT_EQ(sent[0].body, R"({"email":"{{email}}"})") << "variables are the pipeline's job";
  // Override values that are not strings are dropped, so Bad, set to 5, never reaches the request.
  EXPECT_EQ(sent[0].headers, (std::map<std::string, std::string>{{"X-Trace", "t1"}}));
  // Header text that is not JSON gives an empty header map that is still present.
  EXPECT_EQ(sent[1].headers, (std::map<std::string, std::string>{}));
  // Each row is sent as its own raw text, so key order z then a survives.
  EXPECT_EQ(sent[2].body, R"({"z":1,"a":2})");
  EXPECT_EQ(sent[3].body, R"({"id":123456789012345678901})");
  EXPECT_EQ(sent[4].body, R"("plain")");
  EXPECT_EQ(sent[2].path, "/api/users/{id}");
  // send_path rewrites {id} as {{id}} for the pipeline to fill from a captured value; a route
  // without parameters gets an empty send_path.
  EXPECT_EQ(sent[2].send_path, "/api/users/{{id}}") << "a captured id fills the route";
  EXPECT_EQ(sent[0].send_path, "");

  EXPECT_EQ(run->collection_id, id);
  // Login, row one and row three pass (3); the GET and row two fail (2); the DELETE and the
  // missing endpoint are skipped (2). Row three is still sent after row two fails, because the
  // skip starts with the next step.
  EXPECT_EQ(run->pass_count, 3);
  EXPECT_EQ(run->fail_count, 2);
  EXPECT_EQ(run->skip_count, 2);
  // Seven items: one per request plus the two skipped steps.
  ASSERT_EQ(run->items.size(), 7u);
  std::vector<std::string> paths;
  for (const auto& item : run->items) paths.push_back(item.path);
  EXPECT_THAT(paths,
              ElementsAre("/api/login", "/api/users/{id}", "/api/users/{id} [#1]",
                          "/api/users/{id} [#2]", "/api/users/{id} [#3]", "/api/users/{id}", ""));
  EXPECT_TRUE(run->items[0].pass);
  EXPECT_EQ(run->items[0].status, 201);
  // The scripted sender's duration, 7 ms, is carried into the item.
  EXPECT_EQ(run->items[0].duration_ms, 7);
  EXPECT_FALSE(run->items[1].pass) << "a failing test fails a 200";
  EXPECT_EQ(run->items[1].test_results.size(), 1u);
  EXPECT_FALSE(run->items[3].pass);
  EXPECT_EQ(run->items[3].status, 422);
  EXPECT_TRUE(run->items[5].skipped);
  EXPECT_EQ(run->items[5].method, "DELETE");
  // The DELETE is still described by method, though it was never sent.
  EXPECT_EQ(run->items[5].error, "skipped due to previous failure");
  // The missing endpoint keeps its own error rather than the skip message, with an empty path and
  // its endpoint id.
  EXPECT_TRUE(run->items[6].skipped);
  EXPECT_EQ(run->items[6].endpoint_id, "p1#99");
  EXPECT_EQ(run->items[6].error, "endpoint not found");

  // Events: start, one progress per item carrying the step's index, done.
  std::vector<testing::Event> events = Events();
  // Nine events: start, seven progress events (one per item), and done.
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events.front().name, "collection:run:start");
  // total counts steps, 5, not items.
  EXPECT_EQ(events.front().value, Json({{"collectionID", id}, {"total", 5}}));
  std::vector<int> indices;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].name, "collection:run:progress");
    EXPECT_EQ(events[i].value["total"], 5);
    EXPECT_EQ(events[i].value["item"], Json(run->items[i - 1]));
    indices.push_back(events[i].value["index"]);
  }
  // index is the step's position, so all three rows of step 2 report 2.
  EXPECT_THAT(indices, ElementsAre(0, 1, 2, 2, 2, 3, 4));
  EXPECT_EQ(events.back().name, "collection:run:done");
  // done carries the whole run exactly as RunCollection returned it.
  EXPECT_EQ(events.back().value, Json(*run));

  // Stored, and read back as it was returned.
  auto last = service().GetLastCollectionRun(id);
  ASSERT_TRUE(last && *last);
  EXPECT_EQ(Json(**last), Json(*run));
  // The counts are stored in their own columns as well as in the run's JSON.
  EXPECT_EQ(
      QueryText("SELECT pass_count || '/' || fail_count || '/' || skip_count FROM collection_runs"),
      "3/2/2");
}

// A one-row dataset is sent as its row with the plain path. A dataset that is not an array, or no
// dataset at all, falls back to the body override, sent once.
TEST_F(RunnerTest, FallsBackToTheBodyOverrideAndKeepsASingleRowsPath) {
  ASSERT_TRUE(service().SaveEndpointDataset("p1", "POST /api/users", R"([{"only":true}])"));
  ASSERT_TRUE(service().SaveEndpointDataset("p1", "PUT /api/users/{id}", "{}"));
  std::string id = SaveSteps({
      {.endpoint_id = "p1#1", .iterate_dataset = true},
      {.endpoint_id = "p1#3", .body_override = "override", .iterate_dataset = true},
      {.endpoint_id = "p1#4", .body_override = "override", .iterate_dataset = true},
  });
  // Every send fails at the transport, so each step fails with status 0 and the sender's message.
  sender_.SetAnswer([](const StepRequest&) -> norvale::Result<StepResponse> {
    return Fail("connection refused");
  });
  auto run = service().RunCollection(id);
  ASSERT_TRUE(run.has_value());
  std::vector<StepRequest> sent = sender_.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].body, R"({"only":true})");
  EXPECT_EQ(run->items[0].path, "/api/users") << "one row keeps the plain path";
  EXPECT_EQ(sent[1].body, "override") << "rows that are no array";
  EXPECT_EQ(sent[2].body, "override") << "no dataset at all";
  EXPECT_EQ(run->fail_count, 3);
  EXPECT_EQ(run->items[0].error, "connection refused");
  EXPECT_EQ(run->items[0].status, 0);
}

// A collection with no steps still emits start with total 0 and then done, and stores its run.
TEST_F(RunnerTest, EmptyCollectionStillStartsStoresAndFinishes) {
  std::string id = SaveSteps({});
  auto run = service().RunCollection(id);
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->items.empty());
  EXPECT_EQ(run->pass_count + run->fail_count + run->skip_count, 0);
  EXPECT_THAT(EventNames(), ElementsAre("collection:run:start", "collection:run:done"));
  EXPECT_EQ(Events()[0].value["total"], 0);
  EXPECT_TRUE(service().GetLastCollectionRun(id).value().has_value());
}

// Empty and unknown ids fail before any start event. Reading a last run for them gives an empty
// optional, not an error.
TEST_F(RunnerTest, RefusesBadIdsWithoutEvents) {
  EXPECT_EQ(service().RunCollection("").error().message, "id required");
  EXPECT_EQ(service().RunCollection("nope").error().message, "collection not found");
  EXPECT_TRUE(Events().empty());
  EXPECT_FALSE(service().GetLastCollectionRun("").value().has_value());
  EXPECT_FALSE(service().GetLastCollectionRun("nope").value().has_value());
}

// The stored run is the latest, its first creation time kept; a run that
// no longer parses is an error for the one and left out of the list.
TEST_F(RunnerTest, KeepsOneLastRunPerCollection) {
  // Two collections, A and B. A's first run records created_at; then the clock moves 5 seconds and
  // every answer becomes 500.
  std::string first = SaveSteps({{.endpoint_id = "p1#0"}}, "A");
  std::string second = SaveSteps({{.endpoint_id = "p1#1"}}, "B");
  ASSERT_TRUE(service().RunCollection(first));
  std::string created = QueryText("SELECT created_at FROM collection_runs");
  clock_.Advance(std::chrono::seconds(5));
  sender_.SetAnswer(
      [](const StepRequest&) -> norvale::Result<StepResponse> { return FakeSender::Status(500); });
  ASSERT_TRUE(service().RunCollection(first));
  ASSERT_TRUE(service().RunCollection(second));
  // Running A twice still leaves one row per collection, so two rows for two collections.
  EXPECT_EQ(Count("collection_runs"), 2);
  // A's row keeps the created_at of its first run while holding the newer run, with one failure.
  EXPECT_EQ(
      QueryText("SELECT created_at FROM collection_runs WHERE collection_id = '" + first + "'"),
      created);
  EXPECT_EQ(service().GetLastCollectionRun(first).value()->fail_count, 1);

  // The listing is keyed by collection id and limited to one project; another project or an empty
  // id gives nothing.
  auto all = service().ListLastCollectionRuns("p1");
  EXPECT_EQ(all.size(), 2u);
  EXPECT_TRUE(service().ListLastCollectionRuns("p2").empty());
  EXPECT_TRUE(service().ListLastCollectionRuns("").empty());

  // Corrupting B's stored JSON makes reading it an error and drops it from the listing, while A
  // stays.
  ASSERT_TRUE(db().Execute(
      "UPDATE collection_runs SET run_json = '{broken' WHERE collection_id = ?", second));
  EXPECT_FALSE(service().GetLastCollectionRun(second).has_value());
  EXPECT_EQ(service().ListLastCollectionRuns("p1").count(first), 1u);
  EXPECT_EQ(service().ListLastCollectionRuns("p1").size(), 1u);

  // Deleting a collection removes its stored run with it.
  ASSERT_TRUE(service().DeleteCollection(first));
  EXPECT_EQ(Count("collection_runs"), 1) << "the run goes with its collection";
}

// A run blocked in its first request: a second run of the same collection
// is refused, another collection runs; cancelling skips the steps not yet
// started and stores the run as far as it got.
TEST_F(RunnerTest, RefusesASecondRunAndCancelsBeforeTheNextStep) {
  // A has three steps, Other one; A's first request blocks until release is set.
  std::string id =
      SaveSteps({{.endpoint_id = "p1#0"}, {.endpoint_id = "p1#1"}, {.endpoint_id = "p1#2"}});
  std::string other = SaveSteps({{.endpoint_id = "p1#1"}}, "Other");
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Only the very first p1#0 request blocks, so the later rerun of A and Other's request do not
  // wait.
  std::atomic<bool> first{true};
  sender_.SetAnswer([&](const StepRequest& r) -> norvale::Result<StepResponse> {
    if (r.endpoint_id == "p1#0" && first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
    return FakeSender::Status(200);
  });
  auto running = std::async(std::launch::async, [&] { return service().RunCollection(id); });
  // Waits until the background run is inside its first request, so it is running when the checks
  // below start.
  entered.get_future().wait();

  // While A is blocked, a second run of A is refused, but Other runs to the end on this thread.
  EXPECT_EQ(service().RunCollection(id).error().message, "collection is already running");
  EXPECT_TRUE(service().RunCollection(other).has_value());
  // Cancelled before release: the blocked step finishes and passes, and the two steps not yet
  // started are skipped as run cancelled.
  service().CancelCollectionRun(id);
  release.set_value();

  auto run = running.get();
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_TRUE(run->cancelled);
  EXPECT_EQ(run->pass_count, 1);
  EXPECT_EQ(run->skip_count, 2);
  ASSERT_EQ(run->items.size(), 3u);
  EXPECT_EQ(run->items[1].error, "run cancelled");
  // The skipped GET still reports its method.
  EXPECT_EQ(run->items[2].method, "GET");
  // The stored run is the returned, cancelled one.
  EXPECT_EQ(Json(*service().GetLastCollectionRun(id).value()), Json(*run));

  // Over: the same collection runs again, uncancelled.
  auto again = service().RunCollection(id);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->cancelled);
  EXPECT_EQ(again->pass_count, 3);
  service().CancelCollectionRun(id);  // nothing running: no effect
}

// Each row passes or fails on its HTTP status alone and test results are ignored: 201 with a
// failing test passes, and 422 with a passing one fails.
TEST_F(RunnerTest, DatasetRunJudgesRowsByStatusAlone) {
  ASSERT_TRUE(service().SaveEndpointDataset("p1", "POST /api/users",
                                            R"([{"name":"a"},{"name":"bad"},{"b":1,"a":0}])"));
  sender_.SetAnswer([](const StepRequest& r) -> norvale::Result<StepResponse> {
    if (r.body.find("bad") != std::string::npos)
      return FakeSender::Status(422, {Result("t", true)});
    return FakeSender::Status(201, {Result("t", false)});
  });
  auto run = service().RunEndpointDataset("p1", "p1#1");
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->endpoint_key, "POST /api/users");
  EXPECT_EQ(run->total, 3);
  EXPECT_EQ(run->pass_count, 2);
  EXPECT_EQ(run->fail_count, 1);
  EXPECT_FALSE(run->rows[1].pass);
  EXPECT_EQ(run->rows[1].index, 1);
  // Rows go out as raw text, key order kept, and with no header override at all.
  EXPECT_EQ(sender_.sent()[2].body, R"({"b":1,"a":0})");
  EXPECT_FALSE(sender_.sent()[0].headers.has_value());
  EXPECT_THAT(EventNames(),
              ElementsAre("dataset:run:start", "dataset:run:progress", "dataset:run:progress",
                          "dataset:run:progress", "dataset:run:done"));
  // start carries the endpoint id and the number of rows.
  EXPECT_EQ(Events()[0].value, Json({{"endpointID", "p1#1"}, {"total", 3}}));
  // Events()[2] is the second progress event, for row index 1, the 422 row.
  EXPECT_EQ(Events()[2].value["index"], 1);
  EXPECT_EQ(Events()[2].value["row"]["status"], 422);
}

// Missing ids, an unknown endpoint, or rows that are not an array fail before any event. An
// endpoint with no saved dataset runs zero rows.
TEST_F(RunnerTest, DatasetRunErrors) {
  EXPECT_EQ(service().RunEndpointDataset("", "p1#1").error().message,
            "project id and endpoint id required");
  EXPECT_EQ(service().RunEndpointDataset("p1", "p1#77").error().message, "endpoint not found");
  ASSERT_TRUE(service().SaveEndpointDataset("p1", "POST /api/users", "{}"));
  EXPECT_EQ(service().RunEndpointDataset("p1", "p1#1").error().message,
            "invalid dataset rows: not a JSON array");
  EXPECT_TRUE(Events().empty());

  auto empty = service().RunEndpointDataset("p1", "p1#0");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->total, 0);
  EXPECT_THAT(EventNames(), ElementsAre("dataset:run:start", "dataset:run:done"));
}

// A plain HTTP sender over the real client, to run a collection against a
// real server on the loopback address.
class HttpSender final : public RequestSender {
 public:
  explicit HttpSender(std::string base_url) : base_url_(std::move(base_url)) {}
  // Joins the base URL with the step's path and sends it through the real client. A join or
  // transport failure comes back through TRY as the step's error; a missing header override sends
  // no headers.
  norvale::Result<StepResponse> Send(const StepRequest& request) override {
    std::string url = TRY(httpclient::JoinURL(base_url_, request.path));
    httpclient::Response response =
        TRY(client_.Send(Context::Background(),
                         {.method = request.method,
                          .url = url,
                          .headers = request.headers.value_or(std::map<std::string, std::string>{}),
                          .body = request.body}));
    return StepResponse{.response = std::move(response)};
  }

 private:
  std::string base_url_;
  httpclient::Client client_;
};

// Login answers 200 only when the X-Trace header from the override arrives; users answers 422 to a
// body containing "bad". The expected statuses are 200, 201, 422, and 0 for the step skipped after
// the failing row.
TEST_F(RunnerTest, RunsAgainstALoopbackServer) {
  std::vector<std::string> bodies;
  std::mutex mu;
  norvale::testing::LocalHttpServer server([&](httplib::Server& s) {
    s.Post("/api/login", [&](const httplib::Request& req, httplib::Response& res) {
      res.status = req.get_header_value("X-Trace") == "t1" ? 200 : 400;
    });
    s.Post("/api/users", [&](const httplib::Request& req, httplib::Response& res) {
      // httplib may call handlers on its worker threads, so bodies is guarded by mu.
      std::lock_guard lock(mu);
      bodies.push_back(req.body);
      res.status = req.body.find("\"bad\"") == std::string::npos ? 201 : 422;
    });
  });
  ASSERT_TRUE(
      service().SaveEndpointDataset("p1", "POST /api/users", R"([{"n":"ok"},{"n":"bad"}])"));
  std::string id =
      SaveSteps({{.endpoint_id = "p1#0", .headers_override = R"({"X-Trace":"t1"})"},
                 {.endpoint_id = "p1#1", .skip_on_failure = true, .iterate_dataset = true},
                 {.endpoint_id = "p1#2"}});
  HttpSender http(server.Url(""));
  // A second Service over the fixture's database and stores, differing only in the sender, so the
  // collection and dataset saved above are visible to it.
  Service service(ServiceDeps{.db = db(),
                              .collections = parts_->collections,
                              .runs = parts_->runs,
                              .datasets = parts_->datasets,
                              .scratch = parts_->scratch,
                              .endpoints = parts_->endpoints,
                              .tests = parts_->tests,
                              .captures = parts_->captures,
                              .sender = http,
                              .clock = clock_});
  auto run = service.RunCollection(id);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  std::vector<int64_t> statuses;
  for (const auto& item : run->items) statuses.push_back(item.status);
  // The last step, skipped after the 422 row, reports status 0.
  EXPECT_THAT(statuses, ElementsAre(200, 201, 422, 0));
  EXPECT_EQ(run->pass_count, 2);
  EXPECT_EQ(run->fail_count, 1);
  EXPECT_EQ(run->skip_count, 1);
  // Each row's raw text reached the server, in row order.
  EXPECT_THAT(bodies, ElementsAre(R"({"n":"ok"})", R"({"n":"bad"})"));
}

}  // namespace
}  // namespace norvale::workflows
