/*
 * Checks the SQL environment repository: Save inserts when the input has no id and updates when it
 * has one, List orders a project's environments, GetByID decodes the stored variables and Delete
 * removes rows. Variables are kept as JSON text in vars_json, which the tests read directly with
 * QueryText to see the exact stored form.
 */
#include "repository/environment_repository.hpp"

#include <gtest/gtest.h>

#include "repo_fixture.hpp"

namespace norvale {
namespace {

class EnvironmentRepositoryTest : public testing::MigratedDatabase {
 protected:
  void SetUp() override {
    MigratedDatabase::SetUp();
    repo_ = std::make_unique<SqlEnvironmentRepository>(db(), clock_);
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros work only in functions returning
  // void; on failure it returns an empty Environment so the test goes on and fails at its own
  // checks.
  Environment SaveNew(EnvironmentInput input) {
    auto saved = repo_->Save(input);
    EXPECT_TRUE(saved && saved->has_value());
    return saved && *saved ? **saved : Environment{};
  }

  std::unique_ptr<SqlEnvironmentRepository> repo_;
};

TEST_F(EnvironmentRepositoryTest, InsertsWithSortedVariablesAndReadsBack) {
  Environment env = SaveNew({.project_id = "p1",
                             .name = "Local",
                             .vars = VariableMap{{"token", "abc"}, {"base.id", "7"}},
                             .sort_order = 2});
  // Inserts without an id get a generated id of 36 characters.
  EXPECT_EQ(env.id.size(), 36u);
  EXPECT_EQ(env.project_id, "p1");
  EXPECT_EQ(env.name, "Local");
  // Keys come back sorted, base.id before token, whatever order they were given in.
  EXPECT_EQ(env.vars, (VariableMap{{"base.id", "7"}, {"token", "abc"}}));
  EXPECT_EQ(env.sort_order, 2);
  EXPECT_EQ(env.created_at, clock_.Now());
  EXPECT_EQ(env.updated_at, clock_.Now());
  EXPECT_EQ(QueryText("SELECT vars_json FROM environments"), R"({"base.id":"7","token":"abc"})");
}

TEST_F(EnvironmentRepositoryTest, AbsentVariablesAreStoredAsNull) {
  Environment env = SaveNew({.project_id = "p1", .name = "Empty"});
  EXPECT_TRUE(env.vars.empty());
  // No variables are stored as the JSON literal null, not as an empty object.
  EXPECT_EQ(QueryText("SELECT vars_json FROM environments"), "null");
}

TEST_F(EnvironmentRepositoryTest, UpdateKeepsProjectAndCreationTime) {
  Environment env = SaveNew({.project_id = "p1", .name = "Local", .vars = VariableMap{{"a", "1"}}});
  TimePoint created = clock_.Now();
  clock_.Advance(std::chrono::seconds(5));

  auto updated = repo_->Save({.id = env.id,
                              .project_id = "p2",
                              .name = "Staging",
                              .vars = VariableMap{{"b", "2"}},
                              .sort_order = 4});
  ASSERT_TRUE(updated && updated->has_value());
  // The input's project_id of p2 is ignored on update.
  EXPECT_EQ((*updated)->project_id, "p1");
  EXPECT_EQ((*updated)->name, "Staging");
  EXPECT_EQ((*updated)->vars, (VariableMap{{"b", "2"}}));
  EXPECT_EQ((*updated)->sort_order, 4);
  EXPECT_EQ((*updated)->created_at, created);
  EXPECT_EQ((*updated)->updated_at, clock_.Now());
}

TEST_F(EnvironmentRepositoryTest, UpdateOfAMissingIdChangesNothing) {
  // Updating an unknown id is not an error: it succeeds with no environment and inserts nothing.
  auto saved = repo_->Save({.id = "missing", .project_id = "p1", .name = "Ghost"});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_FALSE(saved->has_value());
  EXPECT_EQ(QueryText("SELECT COUNT(*) FROM environments"), "0");
}

TEST_F(EnvironmentRepositoryTest, ListsBySortOrderThenAge) {
  SaveNew({.project_id = "p1", .name = "c", .sort_order = 1});
  clock_.Advance(std::chrono::seconds(1));
  SaveNew({.project_id = "p1", .name = "a", .sort_order = 0});
  clock_.Advance(std::chrono::seconds(1));
  SaveNew({.project_id = "p1", .name = "d", .sort_order = 1});
  SaveNew({.project_id = "p2", .name = "elsewhere"});
  clock_.Advance(std::chrono::seconds(1));
  SaveNew({.project_id = "p1", .name = "b", .sort_order = 0});

  auto listed = repo_->List("p1");
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& env : *listed) names.push_back(env.name);
  // Sort order 0 comes first, then creation time: a (t+1s) before b (t+3s), c (t+0s) before d
  // (t+2s); elsewhere belongs to p2.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(EnvironmentRepositoryTest, ReadsWhatItCanOfStoredVariables) {
  struct Case {
    const char* name;
    const char* vars_json;
    VariableMap want;
  } cases[] = {
      {"not json", "{oops", {}},
      {"an array", R"(["a"])", {}},
      {"empty text", "", {}},
      {"values that are not texts", R"({"a":"1","n":2,"z":"3"})", {{"a", "1"}, {"z", "3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows are written with raw SQL so that malformed vars_json reaches the decoder.
    ASSERT_TRUE(db().Execute(
        "INSERT INTO environments (id, project_id, name, vars_json, sort_order, created_at, "
        "updated_at) VALUES ('raw', 'p1', 'raw', ?, 0, '2026-01-01 00:00:00+00:00', "
        "'2026-01-01 00:00:00+00:00')",
        std::string(c.vars_json)));
    auto env = repo_->GetByID("raw");
    ASSERT_TRUE(env && env->has_value());
    // Unreadable or non-object JSON gives an empty map; values that are not text are dropped and
    // the text ones kept.
    EXPECT_EQ((*env)->vars, c.want);
    // Deleting each case's row lets the next case reuse the id raw.
    ASSERT_TRUE(repo_->Delete("raw"));
  }
  // Deleting an id that never existed still succeeds.
  EXPECT_TRUE(repo_->Delete("never-existed"));
}

}  // namespace
}  // namespace norvale
