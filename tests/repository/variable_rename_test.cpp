/*
 * Checks the placeholder rewrite on its own and then across a project's stored rows.
 * RenameVariableReferences changes only "{{name}}" references whose name matches exactly, with any
 * blanks or tabs inside the braces removed. RenameVariableInProject applies it to the base URL,
 * scratch request url, headers and body, and collection step overrides of one project, returns how
 * many values changed, and leaves every row as it was when any write fails. Both seeded projects
 * hold the same text, so p2 shows that the rename stays within the chosen project.
 */
#include "repository/variable_rename.hpp"

#include <gtest/gtest.h>

#include "repository/repo_fixture.hpp"

namespace norvale {
namespace {

TEST(RenameVariableReferences, RewritesEveryReferenceToTheNameOnly) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  // Traced: spaces or tabs inside the braces are dropped in the output; "tokens", "my_token" and
  // "token.x" are other names and stay; an unclosed pair or single braces are not references;
  // empty text stays empty.
  const Case cases[] = {
      {"plain", "{{token}}", "{{api_token}}"},
      {"inner blanks", "Bearer {{ token }} and {{token  }}",
       "Bearer {{api_token}} and {{api_token}}"},
      {"tabs", "{{\ttoken\t}}", "{{api_token}}"},
      {"other names stay", "{{tokens}} {{my_token}} {{token.x}}",
       "{{tokens}} {{my_token}} {{token.x}}"},
      {"unclosed", "{{token} {{token", "{{token} {{token"},
      {"single braces", "{token}", "{token}"},
      {"json body", R"({"t":"{{token}}","n":{{ token }}})",
       R"({"t":"{{api_token}}","n":{{api_token}}})"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenameVariableReferences(c.text, "token", "api_token"), c.want) << c.name;
  }
}

// Both projects get identical rows referring to "host", with spacing varied inside the braces,
// plus a "{{hostname}}" that must never change; the step's endpoint id 'e' is only a placeholder.
class RenameVariableInProjectTest : public testing::MigratedDatabase {
 protected:
  void SetUp() override {
    MigratedDatabase::SetUp();
    const char* now = "2026-01-01 00:00:00+00:00";
    for (const char* p : {"p1", "p2"}) {
      ASSERT_TRUE(db().Execute("UPDATE projects SET base_url = ? WHERE id = ?",
                               "http://{{ host }}/api", p));
      ASSERT_TRUE(
          db().Execute("INSERT INTO scratch_requests (id, project_id, url, headers_json, body, "
                       "created_at, updated_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?)",
                       std::string("s-") + p, p, "http://{{host}}/x",
                       R"([{"name":"X-{{host}}","value":"{{ host }}"}])",
                       R"({"h":"{{host}}","other":"{{hostname}}"})", now, now));
      ASSERT_TRUE(
          db().Execute("INSERT INTO collections (id, project_id, name, created_at, updated_at) "
                       "VALUES (?, ?, 'c', ?, ?)",
                       std::string("c-") + p, p, now, now));
      ASSERT_TRUE(
          db().Execute("INSERT INTO collection_items (id, collection_id, endpoint_id, "
                       "body_override, headers_override, "
                       "created_at, updated_at) VALUES (?, ?, 'e', ?, ?, ?, ?)",
                       std::string("i-") + p, std::string("c-") + p, R"({"h":"{{ host}}"})",
                       R"({"Host":"{{host}}"})", now, now));
    }
  }
};

TEST_F(RenameVariableInProjectTest, RewritesTheProjectAndLeavesOthersAlone) {
  // The six changed values are p1's base_url, url, headers_json, body, body_override and
  // headers_override; headers_json holds two references but counts once, so the total counts
  // values, not references.
  auto changed = RenameVariableInProject(db(), "p1", "host", "api_host");
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(*changed, 6);

  EXPECT_EQ(QueryText("SELECT base_url FROM projects WHERE id = 'p1'"), "http://{{api_host}}/api");
  EXPECT_EQ(QueryText("SELECT url FROM scratch_requests WHERE id = 's-p1'"),
            "http://{{api_host}}/x");
  EXPECT_EQ(QueryText("SELECT headers_json FROM scratch_requests WHERE id = 's-p1'"),
            R"([{"name":"X-{{api_host}}","value":"{{api_host}}"}])");
  EXPECT_EQ(QueryText("SELECT body FROM scratch_requests WHERE id = 's-p1'"),
            R"({"h":"{{api_host}}","other":"{{hostname}}"})");
  EXPECT_EQ(QueryText("SELECT body_override FROM collection_items WHERE id = 'i-p1'"),
            R"({"h":"{{api_host}}"})");
  EXPECT_EQ(QueryText("SELECT headers_override FROM collection_items WHERE id = 'i-p1'"),
            R"({"Host":"{{api_host}}"})");

  // The other project is untouched.
  EXPECT_EQ(QueryText("SELECT base_url FROM projects WHERE id = 'p2'"), "http://{{ host }}/api");
  EXPECT_EQ(QueryText("SELECT body FROM scratch_requests WHERE id = 's-p2'"),
            R"({"h":"{{host}}","other":"{{hostname}}"})");
  EXPECT_EQ(QueryText("SELECT body_override FROM collection_items WHERE id = 'i-p2'"),
            R"({"h":"{{ host}}"})");
}

// An empty project id, a new name containing a blank and an empty old name are rejected with their
// own messages.
TEST_F(RenameVariableInProjectTest, RefusesBadInputAndChangesNothingOnFailure) {
  EXPECT_EQ(RenameVariableInProject(db(), "", "a", "b").error().message, "project id required");
  EXPECT_EQ(RenameVariableInProject(db(), "p1", "host", "bad name").error().message,
            "invalid variable name");
  EXPECT_EQ(RenameVariableInProject(db(), "p1", "", "x").error().message, "invalid variable name");

  // A write that fails part-way (a trigger refuses the collection update)
  // leaves the base URL and the scratch rows as they were.
  ASSERT_TRUE(
      db().Exec("CREATE TRIGGER refuse BEFORE UPDATE ON collection_items BEGIN SELECT RAISE(ABORT, "
                "'refused'); END"));
  // The trigger makes the collection step update fail, so the rename as a whole returns an error.
  auto failed = RenameVariableInProject(db(), "p1", "host", "api_host");
  ASSERT_FALSE(failed);
  // Changes to the base URL and scratch rows are not kept, so the whole rename is undone together.
  EXPECT_EQ(QueryText("SELECT base_url FROM projects WHERE id = 'p1'"), "http://{{ host }}/api");
  EXPECT_EQ(QueryText("SELECT url FROM scratch_requests WHERE id = 's-p1'"), "http://{{host}}/x");
}

}  // namespace
}  // namespace norvale
