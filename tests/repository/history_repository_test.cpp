/*
 * Checks the SQL history repository: Save stores a request with its response, List returns a
 * project's newest entries within a limit, TrimOldest caps how many entries a project keeps,
 * LatestSuccessByEndpoint finds the newest 2xx entry of an endpoint and Clear empties one project.
 * Entries made by SaveMany take created_at from At(i), so their order is known and the tests can
 * name which ids survive. Row counts are read with raw SQL, and the per-project table
 * request_history_counts is checked to follow rows that change outside the repository.
 */
#include "repository/history_repository.hpp"

#include <gtest/gtest.h>

#include "repo_fixture.hpp"

namespace norvale {
namespace {

using testing::At;

class HistoryRepositoryTest : public testing::MigratedDatabase {
 protected:
  void SetUp() override {
    MigratedDatabase::SetUp();
    repo_ = std::make_unique<SqlHistoryRepository>(db(), clock_);
  }

  // Saves entries "<prefix>0".. of a project, one second apart, in one
  // transaction.
  void SaveMany(const std::string& project, int count, const std::string& prefix = "h") {
    // All rows are committed together at the end; an ASSERT that fails inside the loop returns
    // before Commit.
    auto tx = db().Begin();
    ASSERT_TRUE(tx);
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(repo_->Save({.id = prefix + std::to_string(i),
                               .project_id = project,
                               .method = "GET",
                               .url = "/",
                               .created_at = At(i)}));
    }
    ASSERT_TRUE(tx->Commit());
  }

  int64_t Count(const std::string& project) {
    // Project ids are pasted into the SQL text, so only plain test ids belong here.
    return std::stoll(
        QueryText("SELECT COUNT(*) FROM request_history WHERE project_id = '" + project + "'"));
  }

  std::unique_ptr<SqlHistoryRepository> repo_;
};

TEST_F(HistoryRepositoryTest, SavesEveryFieldAndFillsIdAndTime) {
  HistoryEntry entry{.project_id = "p1",
                     .endpoint_id = "p1#3",
                     .method = "post",
                     .url = "http://127.0.0.1:8000/api/users",
                     .request_headers = R"({"A":"b"})",
                     .request_body = "{}",
                     .response_status = 201,
                     .response_headers = R"({"X":["1"]})",
                     .response_body = "created",
                     .duration_ms = 12,
                     .size_bytes = 7,
                     .error = "",
                     .test_results_json = R"([{"name":"t","kind":"status","pass":true}])"};
  ASSERT_TRUE(repo_->Save(entry));

  auto listed = repo_->List("p1", 10);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  HistoryEntry stored = listed->front();
  EXPECT_EQ(stored.id.size(), 36u);
  // Save filled the missing id with 36 characters and created_at with the clock's time.
  EXPECT_EQ(stored.created_at, clock_.Now());
  auto got = repo_->GetByID(stored.id);
  ASSERT_TRUE(got && got->has_value());
  entry.id = stored.id;
  entry.created_at = clock_.Now();
  // Both the listing and the single-row read must return every field unchanged.
  for (const HistoryEntry* e : {&stored, &**got}) {
    EXPECT_EQ(e->endpoint_id, entry.endpoint_id);
    // The method is compared as it was given, in lowercase.
    EXPECT_EQ(e->method, entry.method);
    EXPECT_EQ(e->url, entry.url);
    EXPECT_EQ(e->request_headers, entry.request_headers);
    EXPECT_EQ(e->request_body, entry.request_body);
    EXPECT_EQ(e->response_status, 201);
    EXPECT_EQ(e->response_headers, entry.response_headers);
    EXPECT_EQ(e->response_body, entry.response_body);
    EXPECT_EQ(e->duration_ms, 12);
    EXPECT_EQ(e->size_bytes, 7);
    EXPECT_EQ(e->test_results_json, entry.test_results_json);
  }

  // An unknown id succeeds with an empty optional.
  auto missing = repo_->GetByID("nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(HistoryRepositoryTest, ListsNewestFirstWithinTheLimit) {
  SaveMany("p1", 105);
  struct Case {
    int limit;
    size_t want_size;
    std::string want_first, want_last;
  } cases[] = {
      {0, 100, "h104", "h5"},
      {-3, 100, "h104", "h5"},
      {5, 5, "h104", "h100"},
  };
  // With 105 entries h0 to h104, a limit of 0 or below falls back to 100, giving h104 down to h5;
  // a limit of 5 gives h104 down to h100.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto listed = repo_->List("p1", c.limit);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), c.want_size);
    EXPECT_EQ(listed->front().id, c.want_first);
    EXPECT_EQ(listed->back().id, c.want_last);
  }
  // A project with no history lists as empty, not as an error.
  auto other = repo_->List("p2", 0);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

TEST_F(HistoryRepositoryTest, TrimKeepsTheNewestOfOneProject) {
  SaveMany("p1", 5001);
  SaveMany("p2", 3, "other");
  // A limit of 0 removes nothing, so all 5001 rows remain.
  ASSERT_TRUE(repo_->TrimOldest("p1", 0));
  EXPECT_EQ(Count("p1"), 5001);

  // Keeping kHistoryKeep drops one of 5001 rows, the oldest one h0, so kHistoryKeep is 5000 here;
  // p2's three rows are untouched.
  ASSERT_TRUE(repo_->TrimOldest("p1", kHistoryKeep));
  EXPECT_EQ(Count("p1"), 5000);
  auto oldest = repo_->GetByID("h0");
  ASSERT_TRUE(oldest);
  EXPECT_FALSE(oldest->has_value());
  auto next = repo_->GetByID("h1");
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->has_value());
  EXPECT_EQ(Count("p2"), 3);

  // Rows that arrive or leave by any other way (a clear, another program)
  // still count: the next trim removes exactly the oldest beyond the limit.
  ASSERT_TRUE(db().Exec("DELETE FROM request_history WHERE id IN ('h1', 'h2')"));
  ASSERT_TRUE(
      db().Exec("INSERT INTO request_history (id, project_id, method, url, created_at) VALUES "
                "('late1', 'p1', 'GET', '/', '2030-01-01 00:00:00+00:00'), "
                "('late2', 'p1', 'GET', '/', '2030-01-01 00:00:01+00:00'), "
                "('late3', 'p1', 'GET', '/', '2030-01-01 00:00:02+00:00')"));
  ASSERT_TRUE(repo_->TrimOldest("p1", kHistoryKeep));
  EXPECT_EQ(Count("p1"), 5000);
  EXPECT_FALSE(repo_->GetByID("h3")->has_value());
  EXPECT_TRUE(repo_->GetByID("h4")->has_value());
  // The count table reflects the raw SQL changes as well, reading 5000.
  EXPECT_EQ(QueryText("SELECT n FROM request_history_counts WHERE project_id = 'p1'"), "5000");

  // A deleted project takes its count with it.
  ASSERT_TRUE(db().Exec("DELETE FROM projects WHERE id = 'p2'"));
  EXPECT_EQ(QueryText("SELECT count(*) FROM request_history_counts WHERE project_id = 'p2'"), "0");
}

TEST_F(HistoryRepositoryTest, LatestSuccessIsTheNewest2xxOfTheEndpoint) {
  struct Row {
    const char* id;
    const char* endpoint;
    int status;
    int at;
  } rows[] = {
      {"ok-old", "p1#1", 200, 1},   {"edge-299", "p1#1", 299, 2}, {"info", "p1#1", 199, 3},
      {"redirect", "p1#1", 300, 4}, {"error", "p1#1", 500, 5},    {"other", "p1#2", 200, 6},
      {"no-endpoint", "", 204, 7},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(repo_->Save({.id = r.id,
                             .project_id = "p1",
                             .endpoint_id = r.endpoint,
                             .method = "GET",
                             .url = "/",
                             .response_status = r.status,
                             .created_at = At(r.at)}));
  }
  struct Case {
    const char* endpoint;
    const char* want;  // "" when none
  } cases[] = {{"p1#1", "edge-299"}, {"p1#2", "other"}, {"p1#9", ""}, {"", "no-endpoint"}};
  // For p1#1 only statuses 200 through 299 count: info (199), redirect (300) and error (500) are
  // skipped, and edge-299 at 2 is newer than ok-old at 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // An empty endpoint id matches entries saved without an endpoint; an endpoint with no success
    // gives an empty optional, not an error.
    auto latest = repo_->LatestSuccessByEndpoint("p1", c.endpoint);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->has_value() ? (*latest)->id : "", c.want);
  }
}

TEST_F(HistoryRepositoryTest, ClearTouchesOnlyItsProject) {
  SaveMany("p1", 3);
  SaveMany("p2", 2, "other");
  // Only p1's rows are removed; p2 keeps both of its rows.
  ASSERT_TRUE(repo_->Clear("p1"));
  EXPECT_EQ(Count("p1"), 0);
  EXPECT_EQ(Count("p2"), 2);
}

}  // namespace
}  // namespace norvale
