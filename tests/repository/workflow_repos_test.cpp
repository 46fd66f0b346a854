// The workflow repositories over a real, migrated database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "repository/capture_repo.hpp"
#include "repository/captured_values_repo.hpp"
#include "repository/collection_repo.hpp"
#include "repository/collection_run_repo.hpp"
#include "repository/dataset_repo.hpp"
#include "repository/mock_repo.hpp"
#include "repository/scratch_repo.hpp"
#include "repository/test_repo.hpp"
#include "storage/storage.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using namespace std::chrono_literals;

// Each reading is one second after the previous one, so every write has a
// distinct, predictable time.
class SteppingClock final : public Clock {
 public:
  // The counter rises before it is used, so the first reading is start plus 1s and no two readings
  // are equal; it is mutable because Now is const.
  TimePoint Now() const override { return start_ + 1s * ++calls_; }

 private:
  // Starting about fifty years past the epoch keeps every reading well away from a default
  // TimePoint{}, which tests use to spot an unset time.
  TimePoint start_ = TimePoint{} + std::chrono::hours(24 * 365 * 50);
  mutable int calls_ = 0;
};

// A fresh migrated database per test with projects p1 and p2 inserted by plain SQL, for the
// workflow repositories that reference them.
class WorkflowReposTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(storage_.Open(dir_ / "norvale.db").has_value());
    ASSERT_TRUE(storage_.Migrate().has_value());
    for (const char* id : {"p1", "p2"}) {
      ASSERT_TRUE(
          db().Execute("INSERT INTO projects (id, name, path, framework, created_at, "
                       "updated_at) VALUES (?, ?, ?, 'laravel', ?, ?)",
                       id, id, std::string("/srv/") + id, "2026-01-01 00:00:00+00:00",
                       "2026-01-01 00:00:00+00:00"));
    }
  }
  Database& db() { return storage_.db(); }

  testing::TempDir dir_;
  Storage storage_{"0.1.0-beta.2"};
  SteppingClock clock_;
};

// Binds the arguments in order, expects one row and returns its first column as an integer.
template <class... Args>
int64_t QueryInt(Database& db, const std::string& sql, const Args&... args) {
  auto stmt = db.Prepare(sql);
  EXPECT_TRUE(stmt.has_value());
  stmt->BindAll(args...);
  EXPECT_TRUE(stmt->Step().value_or(false)) << sql;
  return stmt->Int(0);
}

// Collects row ids in list order so tests can compare both membership and order.
std::vector<std::string> Ids(const auto& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

// Tests are stored per owner, a project plus endpoint key; Replace swaps the owner's whole list,
// gives a UUID to a test without an id and numbers sort_order by list position.
TEST_F(WorkflowReposTest, TestsAreReplacedAsAWholeInListOrder) {
  SqlTestRepository repo(db(), clock_);
  std::vector<EndpointTest> tests = {
      {.id = "t-a", .name = "first", .kind = "status", .expected = "200", .sort_order = 5},
      {.kind = "jsonpath", .json_path = "data.id", .op = "exists", .sort_order = 3},
      {.id = "t-c", .kind = "body", .op = "contains", .expected = "ok", .sort_order = 9},
  };
  ASSERT_TRUE(repo.Replace("p1", "GET /users", tests).has_value());
  // Tests for other owners are seeded to show that replacing and clearing touch only one owner.
  ASSERT_TRUE(repo.Replace("p1", "POST /users", {{.kind = "status", .expected = "201"}}));
  ASSERT_TRUE(repo.Replace("p2", "GET /users", {{.kind = "status", .expected = "200"}}));

  auto listed = repo.List("p1", "GET /users").value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "t-a");
  EXPECT_EQ(listed[2].id, "t-c");
  EXPECT_EQ(listed[1].id.size(), 36u) << "a new UUID for the test without one";
  for (size_t i = 0; i < listed.size(); ++i) {
    // The given sort orders 5, 3 and 9 are replaced by positions 0, 1 and 2.
    EXPECT_EQ(listed[i].sort_order, static_cast<int64_t>(i));
    EXPECT_EQ(listed[i].project_id, "p1");
    EXPECT_EQ(listed[i].endpoint_key, "GET /users");
    EXPECT_EQ(listed[i].created_at, listed[i].updated_at);
  }
  EXPECT_EQ(listed[0].name, "first");
  EXPECT_EQ(listed[1].json_path, "data.id");
  EXPECT_EQ(listed[2].op, "contains");

  // Saving the same tests again keeps their IDs but not their creation time.
  TimePoint first_created = listed[0].created_at;
  // Replacing with the listed tests keeps their ids, but the rows are written anew, so the
  // stepping clock gives them a later creation time.
  ASSERT_TRUE(repo.Replace("p1", "GET /users", listed).has_value());
  auto again = repo.List("p1", "GET /users").value();
  EXPECT_EQ(Ids(again), Ids(listed));
  EXPECT_GT(again[0].created_at, first_created);

  // An empty list clears this owner only.
  ASSERT_TRUE(repo.Replace("p1", "GET /users", {}).has_value());
  EXPECT_TRUE(repo.List("p1", "GET /users").value().empty());
  EXPECT_EQ(repo.List("p1", "POST /users").value().size(), 1u);
  EXPECT_EQ(repo.List("p2", "GET /users").value().size(), 1u);

  // DeleteByEndpoint clears p2's list for that key the same way an empty Replace cleared p1's.
  ASSERT_TRUE(repo.DeleteByEndpoint("p2", "GET /users").has_value());
  EXPECT_TRUE(repo.List("p2", "GET /users").value().empty());
}

// A capture Replace that fails part-way leaves the owner's previous list exactly as it was.
TEST_F(WorkflowReposTest, AFailedReplaceLeavesTheOldListInPlace) {
  SqlCaptureRepository repo(db(), clock_);
  ASSERT_TRUE(repo.Replace("p1", "POST /login",
                           {{.id = "c1", .name = "token", .source = "body", .path = "token"}}));
  // Two rules with one ID break the primary key half-way through the insert.
  auto failed = repo.Replace(
      "p1", "POST /login",
      {{.id = "dup", .name = "a", .path = "a"}, {.id = "dup", .name = "b", .path = "b"}});
  // The error text comes from the database's unique constraint, and c1 is still stored with its
  // old fields, so the removal of the old list was undone with the failed insert.
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("UNIQUE"), std::string::npos) << failed.error().message;
  auto listed = repo.List("p1", "POST /login").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "c1");
  EXPECT_EQ(listed[0].source, "body");
  EXPECT_EQ(listed[0].path, "token");
}

// 1234 captures are stored in full and keep their list order, with each sort_order equal to its
// position.
TEST_F(WorkflowReposTest, LongListsAreInsertedInChunks) {
  SqlCaptureRepository repo(db(), clock_);
  std::vector<EndpointCapture> many(1234);
  for (size_t i = 0; i < many.size(); ++i) many[i].name = "v" + std::to_string(i);
  ASSERT_TRUE(repo.Replace("p1", "GET /x", many).has_value());
  auto listed = repo.List("p1", "GET /x").value();
  ASSERT_EQ(listed.size(), many.size());
  EXPECT_EQ(listed.back().name, "v1233");
  EXPECT_EQ(listed.back().sort_order, 1233);
}

// Captured values are keyed by project and name, and the capture time is supplied by the caller,
// so this repository takes no clock.
TEST_F(WorkflowReposTest, CapturedValuesUpsertAndPruneByEndpoint) {
  CapturedValuesRepository repo(db());
  TimePoint t1 = clock_.Now();
  ASSERT_TRUE(repo.Upsert("p1", "token", "old", "POST /login", t1));
  // The second token upsert replaces both value and time, so p1 ends with four rows: token,
  // user_id, order_id and refresh.
  ASSERT_TRUE(repo.Upsert("p1", "token", "new", "POST /login", t1 + 5s));
  ASSERT_TRUE(repo.Upsert("p1", "user_id", "7", "POST /login", t1));
  ASSERT_TRUE(repo.Upsert("p1", "order_id", "9", "POST /orders", t1));
  ASSERT_TRUE(repo.Upsert("p1", "refresh", "r", "POST /login", t1));
  ASSERT_TRUE(repo.Upsert("p2", "user_id", "other", "POST /login", t1));

  auto rows = repo.ListByProject("p1").value();
  ASSERT_EQ(rows.size(), 4u);
  auto token = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.name == "token"; });
  ASSERT_NE(token, rows.end());
  EXPECT_EQ(token->value, "new");
  EXPECT_EQ(token->captured_at, t1 + 5s);

  // Values captured from POST /login are removed except the names kept, so token stays, user_id
  // and refresh go, and order_id from another endpoint remains.
  ASSERT_TRUE(repo.DeleteByEndpoint("p1", "POST /login", {"token"}).has_value());
  std::set<std::string> names;
  auto remaining = repo.ListByProject("p1").value();
  for (const auto& r : remaining) names.insert(r.name);
  EXPECT_EQ(names, (std::set<std::string>{"order_id", "token"}));
  EXPECT_EQ(repo.ListByProject("p2").value().size(), 1u) << "other projects untouched";

  ASSERT_TRUE(repo.DeleteByProject("p1").has_value());
  EXPECT_TRUE(repo.ListByProject("p1").value().empty());
}

// An owner with no saved dataset reads as "[]"; a second save overwrites the data but keeps the
// first creation time, so created_at is earlier than updated_at.
TEST_F(WorkflowReposTest, DatasetsDefaultToAnEmptyArrayAndKeepTheirFirstSaveTime) {
  DatasetRepository repo(db(), clock_);
  EXPECT_EQ(repo.Get("p1", "POST /users").value(), "[]");
  ASSERT_TRUE(repo.Save("p1", "POST /users", R"([{"a":1}])"));
  ASSERT_TRUE(repo.Save("p1", "POST /users", R"([{"a":2}])"));
  EXPECT_EQ(repo.Get("p1", "POST /users").value(), R"([{"a":2}])");
  EXPECT_EQ(QueryInt(db(),
                     "SELECT created_at < updated_at FROM endpoint_datasets "
                     "WHERE project_id = 'p1'"),
            1);

  // Saving empty text also reads back as "[]", and deleting a row that is already gone still
  // succeeds.
  ASSERT_TRUE(repo.Save("p1", "GET /empty", ""));
  EXPECT_EQ(repo.Get("p1", "GET /empty").value(), "[]");
  ASSERT_TRUE(repo.Delete("p1", "POST /users"));
  ASSERT_TRUE(repo.Delete("p1", "POST /users")) << "a missing row is not an error";
  EXPECT_EQ(repo.Get("p1", "POST /users").value(), "[]");
}

TEST_F(WorkflowReposTest, CollectionsWithStepsAndLastRuns) {
  SqlCollectionRepository repo(db(), clock_);
  CollectionRunRepository runs(db(), clock_);
  // "Second" and "Empty" share sort_order 1 and "First" takes the default, which lists first
  // below; without a given id a collection gets a UUID and a creation time from the clock.
  auto second = repo.Create({.project_id = "p1", .name = "Second", .sort_order = 1}).value();
  auto first =
      repo.Create({.id = "c-first", .project_id = "p1", .name = "First", .description = "d"})
          .value();
  auto empty = repo.Create({.project_id = "p1", .name = "Empty", .sort_order = 1}).value();
  EXPECT_EQ(first.id, "c-first");
  EXPECT_EQ(second.id.size(), 36u);
  EXPECT_NE(second.created_at, TimePoint{});

  // Steps are renumbered by position, so the given 7 becomes 0; the step without an id gets one,
  // and flags and overrides are stored as given.
  ASSERT_TRUE(repo.ReplaceItems(second.id, {{.endpoint_id = "p1#0", .sort_order = 7},
                                            {.id = "i-2",
                                             .endpoint_id = "p1#3",
                                             .body_override = "{}",
                                             .headers_override = "{\"A\":\"b\"}",
                                             .skip_on_failure = true,
                                             .iterate_dataset = true}}));
  ASSERT_TRUE(repo.ReplaceItems(first.id, {{.endpoint_id = "p1#1"}}));

  auto listed = repo.List("p1").value();
  // Expected order is First, then Second, then Empty; the two with sort_order 1 come out in the
  // order they were created.
  ASSERT_EQ(Ids(listed), (std::vector<std::string>{"c-first", second.id, empty.id}));
  EXPECT_EQ(listed[0].items.size(), 1u);
  EXPECT_TRUE(listed[2].items.empty()) << "a collection never given steps lists without any";
  const auto& steps = listed[1].items;
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].endpoint_id, "p1#0");
  EXPECT_EQ(steps[0].sort_order, 0);
  EXPECT_FALSE(steps[0].skip_on_failure);
  EXPECT_EQ(steps[1].id, "i-2");
  EXPECT_EQ(steps[1].sort_order, 1);
  EXPECT_EQ(steps[1].headers_override, "{\"A\":\"b\"}");
  EXPECT_TRUE(steps[1].skip_on_failure);
  EXPECT_TRUE(steps[1].iterate_dataset);

  second.name = "Renamed";
  second.sort_order = 0;
  second.items.clear();  // items are not written by Update
  // Update writes name and sort order but not steps, so the two stored steps remain; updating an
  // unknown id reports success.
  ASSERT_TRUE(repo.Update(second));
  auto got = repo.Get(second.id).value();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->name, "Renamed");
  EXPECT_GT(got->updated_at, got->created_at);
  EXPECT_EQ(got->items.size(), 2u);
  EXPECT_FALSE(repo.Get("nope").value().has_value());
  ASSERT_TRUE(repo.Update({.id = "nope", .name = "x"})) << "a missing row is not an error";

  // The last run: one row per collection, overwritten, and gone with it.
  ASSERT_TRUE(runs.Save({.collection_id = second.id, .run_json = R"({"n":1})"}));
  // The second save for the same collection overwrites its run, so its JSON is {"n":2} and p1
  // lists two runs, not three.
  ASSERT_TRUE(runs.Save({.collection_id = second.id, .run_json = R"({"n":2})", .pass_count = 2}));
  ASSERT_TRUE(runs.Save({.collection_id = first.id, .run_json = R"({"n":3})"}));
  EXPECT_EQ(runs.GetJSON(second.id).value(), std::optional<std::string>(R"({"n":2})"));
  EXPECT_EQ(runs.ListJSONByProject("p1").value().size(), 2u);
  EXPECT_TRUE(runs.ListJSONByProject("p2").value().empty());

  // Deleting the collection also removes its last run and its steps.
  ASSERT_TRUE(repo.Delete(second.id));
  EXPECT_FALSE(repo.Get(second.id).value().has_value());
  EXPECT_FALSE(runs.GetJSON(second.id).value().has_value());
  EXPECT_EQ(
      QueryInt(db(), "SELECT count(*) FROM collection_items WHERE collection_id = ?", second.id),
      0);
}

// Save writes the creation and update times back into the request it was given, both set from the
// same reading for a new row.
TEST_F(WorkflowReposTest, ScratchRequestsKeepProjectAndCreationTimeOnUpdate) {
  ScratchRepository repo(db(), clock_);
  ScratchRequest r{.id = "s1",
                   .project_id = "p1",
                   .name = "ping",
                   .method = "GET",
                   .url = "http://x/ping",
                   .headers_json = "[]",
                   .sort_order = 1};
  ASSERT_TRUE(repo.Save(r));
  EXPECT_NE(r.created_at, TimePoint{});
  EXPECT_EQ(r.created_at, r.updated_at);
  TimePoint created = r.created_at;

  // An empty response is stored as NULL and reads back as empty text.
  EXPECT_EQ(QueryInt(db(), "SELECT response_json IS NULL FROM scratch_requests WHERE id = 's1'"), 1)
      << "an empty response is stored as NULL";

  // Saving an existing id updates name and response but keeps the stored project and creation
  // time, even though both were changed in the copy.
  ScratchRequest moved = r;
  moved.project_id = "p2";
  moved.created_at = TimePoint{} + 1s;
  moved.response_json = R"({"status":200})";
  moved.name = "pong";
  ASSERT_TRUE(repo.Save(moved));
  EXPECT_GT(moved.updated_at, created);

  // A request with sort_order 0 lists before s1, whose sort_order is 1.
  ScratchRequest first{.id = "s0", .project_id = "p1", .sort_order = 0};
  ASSERT_TRUE(repo.Save(first));
  auto listed = repo.List("p1").value();
  ASSERT_EQ(Ids(listed), (std::vector<std::string>{"s0", "s1"}));
  EXPECT_EQ(listed[0].response_json, "");
  EXPECT_EQ(listed[1].name, "pong");
  EXPECT_EQ(listed[1].response_json, R"({"status":200})");
  EXPECT_EQ(listed[1].created_at, created);
  EXPECT_TRUE(repo.List("p2").value().empty());

  // A new request never replaces a stored one that happens to share its ID.
  ScratchRequest clash{.id = "s1", .project_id = "p2", .name = "other"};
  // Insert refuses an id already stored instead of overwriting it.
  EXPECT_FALSE(repo.Insert(clash));
  // s2 has the default sort order 0, like s0, so it lists between s0 and s1.
  ScratchRequest fresh{.id = "s2", .project_id = "p1", .response_json = ""};
  ASSERT_TRUE(repo.Insert(fresh));
  EXPECT_NE(fresh.created_at, TimePoint{});
  listed = repo.List("p1").value();
  ASSERT_EQ(Ids(listed), (std::vector<std::string>{"s0", "s2", "s1"}));
  EXPECT_EQ(listed[2].name, "pong");

  // Deleting an id that is already gone succeeds.
  ASSERT_TRUE(repo.Delete("s1"));
  ASSERT_TRUE(repo.Delete("s1"));
  ASSERT_TRUE(repo.DeleteByProject("p1"));
  EXPECT_TRUE(repo.List("p1").value().empty());
}

// Mock overrides are upserted by id; a second save of m1 changes its status but not its endpoint
// id.
TEST_F(WorkflowReposTest, MockOverridesUpsertByIdAndListNewestFirst) {
  SqlMockRepository repo(db(), clock_);
  MockOverride a{.id = "m1",
                 .project_id = "p1",
                 .endpoint_id = "p1#0",
                 .status = 201,
                 .body = "{}",
                 .source = "auto"};
  ASSERT_TRUE(repo.Save(a));
  ASSERT_TRUE(repo.Save({.id = "m2",
                         .project_id = "p1",
                         .endpoint_id = "p1#1",
                         .enabled = false,
                         .latency_ms = 250,
                         .source = "custom"}));
  a.status = 418;
  a.endpoint_id = "p1#9";  // not updated on conflict
  ASSERT_TRUE(repo.Save(a));

  // m1, updated most recently, is listed before m2.
  auto listed = repo.List("p1").value();
  ASSERT_EQ(Ids(listed), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(listed[0].status, 418);
  EXPECT_EQ(listed[0].endpoint_id, "p1#0");
  EXPECT_GT(listed[0].updated_at, listed[0].created_at);
  EXPECT_FALSE(listed[1].enabled);
  EXPECT_EQ(listed[1].latency_ms, 250);

  // Get finds an override by project and endpoint id, and an endpoint with no override yields an
  // empty optional.
  auto got = repo.Get("p1", "p1#1").value();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->id, "m2");
  EXPECT_FALSE(repo.Get("p1", "p1#5").value().has_value());

  // A second override for the same project and endpoint breaks a unique constraint, even under a
  // new id.
  auto clash = repo.Save({.id = "m3", .project_id = "p1", .endpoint_id = "p1#0"});
  ASSERT_FALSE(clash.has_value());
  EXPECT_NE(clash.error().message.find("UNIQUE constraint failed"), std::string::npos);

  ASSERT_TRUE(repo.Delete("m1"));
  ASSERT_TRUE(repo.DeleteByProject("p1"));
  EXPECT_TRUE(repo.List("p1").value().empty());
}

// The project row is deleted with plain SQL and no repository delete is called, so the removal of
// its tests, captured values and dataset is done by the database itself.
TEST_F(WorkflowReposTest, DeletingAProjectRemovesItsWorkflowRows) {
  SqlTestRepository tests(db(), clock_);
  CapturedValuesRepository values(db());
  DatasetRepository datasets(db(), clock_);
  ASSERT_TRUE(tests.Replace("p1", "GET /a", {{.kind = "status", .expected = "200"}}));
  ASSERT_TRUE(values.Upsert("p1", "token", "t", "POST /login", clock_.Now()));
  ASSERT_TRUE(datasets.Save("p1", "GET /a", "[1]"));
  ASSERT_TRUE(db().Execute("DELETE FROM projects WHERE id = 'p1'"));
  EXPECT_TRUE(tests.List("p1", "GET /a").value().empty());
  EXPECT_TRUE(values.ListByProject("p1").value().empty());
  EXPECT_EQ(datasets.Get("p1", "GET /a").value(), "[]");
}

}  // namespace
}  // namespace norvale
