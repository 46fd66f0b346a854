// Projects (upsert by path, filter normalisation), settings, and endpoints
// (renumbering replace that keeps overrides, row conversion, statistics) on
// a real database file.
#include "repository/endpoint_repo.hpp"
#include "repository/project_repo.hpp"

#include <gtest/gtest.h>

#include "storage/storage.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when Advance is called, so every created and updated time a test reads
// back can be compared exactly against its start plus the steps taken.
class StepClock final : public Clock {
 public:
  TimePoint Now() const override { return now_; }
  void Advance(std::chrono::seconds by) { now_ += by; }

 private:
  // The start instant is parsed from the same text form the database stores; the parse result is
  // dereferenced directly, so the literal must be a valid database time.
  TimePoint now_ = *ParseDbTime("2026-03-01 10:00:00+00:00");
};

// Each test gets a fresh database file in its own temporary folder, migrated to the current
// schema, with the project, settings and endpoint repositories all sharing that one connection and
// the step clock.
class ProjectRepositoryTest : public ::testing::Test {
 protected:
  // Open has to come before Migrate, and the repositories are built only after both succeed; an
  // ASSERT failing here stops the test before any repository is used.
  void SetUp() override {
    ASSERT_TRUE(storage_.Open(dir_ / "norvale.db"));
    ASSERT_TRUE(storage_.Migrate());
    projects_ = std::make_unique<SqlProjectRepository>(db(), clock_);
    settings_ = std::make_unique<SqlSettingsRepository>(db(), clock_);
    endpoints_ = std::make_unique<SqlEndpointRepository>(db(), clock_);
  }
  Database& db() { return storage_.db(); }

  // The name is padded with blanks on purpose so tests can see Save trim it to "Shop"; an empty id
  // leaves the choice of id to Save.
  ProjectInput Input(std::string path, std::string id = "") {
    ProjectInput input;
    input.id = std::move(id);
    input.name = "  Shop  ";
    input.path = std::move(path);
    input.framework = "laravel";
    return input;
  }

  // A failed save is recorded as a non-fatal failure and yields a default Project, so the rest of
  // the test still runs and fails on its own checks.
  Project SaveNew(std::string path, std::string id = "") {
    auto saved = projects_->Save(Input(std::move(path), std::move(id)));
    EXPECT_TRUE(saved.has_value());
    return saved ? *saved : Project{};
  }

  // Runs a query expected to yield one row and returns its first column as an integer; no row or a
  // step error is flagged as a failure.
  int64_t Count(const std::string& sql) {
    auto stmt = db().Prepare(sql);
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->Step().value_or(false));
    return stmt->Int(0);
  }

  // Every route gets the same placeholder id "driver-id", so any id a test reads back must have
  // been assigned by Replace rather than carried in from the caller.
  static Endpoint Route(std::string method, std::string path, std::string handler = "",
                        std::vector<std::string> middleware = {}) {
    Endpoint e;
    e.id = "driver-id";
    e.method = std::move(method);
    e.path = std::move(path);
    e.handler = std::move(handler);
    e.middleware = std::move(middleware);
    return e;
  }

  testing::TempDir dir_;
  Storage storage_{"0.1.0-beta.2"};
  StepClock clock_;
  std::unique_ptr<SqlProjectRepository> projects_;
  std::unique_ptr<SqlSettingsRepository> settings_;
  std::unique_ptr<SqlEndpointRepository> endpoints_;
};

// A blank id of two spaces counts as no id, so Save makes a 36-character UUID; the new project
// starts "disconnected" with filter mode "auto" and no sync time until MarkSynced runs.
TEST_F(ProjectRepositoryTest, SaveInsertsThenUpdatesByPath) {
  Project first = SaveNew("/srv/shop", "  ");
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.name, "Shop");
  EXPECT_EQ(first.status, "disconnected");
  EXPECT_EQ(first.api_filter_mode, "auto");
  EXPECT_FALSE(first.last_synced_at.has_value());
  ASSERT_TRUE(projects_->MarkSynced(first.id));

  // Moving the clock 60 seconds makes the update time distinguishable from the creation time; the
  // second save shares the path but brings another id, which Save ignores because it matches rows
  // by path.
  clock_.Advance(60s);
  ProjectInput again = Input("/srv/shop", "ignored-id");
  again.name = "Renamed";
  again.base_url = " http://shop.test ";
  again.api_filter_mode = " PREFIX ";
  again.api_filter_value = " api/v1 ";
  Project second = projects_->Save(again).value();
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.name, "Renamed");
  EXPECT_EQ(second.base_url, "http://shop.test");
  EXPECT_EQ(second.api_filter_mode, "prefix");
  EXPECT_EQ(second.api_filter_value, "api/v1");
  EXPECT_EQ(second.created_at, first.created_at);
  // Traced: created_at is the clock's start, and the clock advanced 60s before this save, so
  // updated_at is exactly start plus 60s.
  EXPECT_EQ(second.updated_at, first.created_at + 60s);
  // "connected" and the sync time come from the earlier MarkSynced call; updating the project
  // through Save does not reset either.
  EXPECT_EQ(second.status, "connected");
  EXPECT_TRUE(second.last_synced_at.has_value());
  // Both saves used "/srv/shop", so the table still holds a single project row.
  EXPECT_EQ(Count("SELECT count(*) FROM projects"), 1);

  // A blank base URL keeps the stored one.
  again.base_url = "   ";
  EXPECT_EQ(projects_->Save(again).value().base_url, "http://shop.test");
  // Reading the row back shows the kept URL and the new name are in storage, not only in Save's
  // return value.
  Project read = projects_->GetByID(first.id).value();
  EXPECT_EQ(read.base_url, "http://shop.test");
  EXPECT_EQ(read.name, "Renamed");

  // A non-blank id is used exactly as given, and a project saved without a base URL reads back
  // with an empty one.
  Project given = SaveNew("/srv/other", "my-id");
  EXPECT_EQ(given.id, "my-id");
  EXPECT_EQ(given.base_url, "");
  // With two projects stored, List returns the first one saved at index 0.
  std::vector<Project> all = projects_->List().value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, first.id);
}

TEST_F(ProjectRepositoryTest, FilterNormalisation) {
  struct Case {
    const char* mode;
    const char* value;
    const char* stored_mode;
    const char* stored_value;
  };
  // Traced: " PREFIX " and " api " are trimmed and lowercased; mode "all" drops its value; an
  // empty mode becomes "auto" but keeps the trimmed value; the unknown mode "regex" also becomes
  // "auto" with its value kept; "Middleware" is lowercased.
  const Case cases[] = {{" PREFIX ", " api ", "prefix", "api"},
                        {"all", "api", "all", ""},
                        {"", " v1 ", "auto", "v1"},
                        {"regex", "x", "auto", "x"},
                        {"Middleware", "api", "middleware", "api"}};
  for (const Case& c : cases) {
    ApiFilter filter = NormalizeApiFilter(c.mode, c.value);
    EXPECT_EQ(filter.mode, c.stored_mode) << c.mode;
    EXPECT_EQ(filter.value, c.stored_value) << c.mode;
  }
}

// Every single-field update succeeds on an existing project, and the same calls on an unknown id
// fail with one shared message.
TEST_F(ProjectRepositoryTest, UpdatesReportMissingProjects) {
  Project p = SaveNew("/srv/shop");
  EXPECT_TRUE(projects_->UpdateBaseURL(p.id, "  http://x  "));
  EXPECT_EQ(projects_->GetByID(p.id)->base_url, "http://x");
  // Login and logout endpoint ids and the token path are stored as given, with no check that such
  // endpoints exist.
  EXPECT_TRUE(projects_->UpdateAuthRoutes(p.id, "p#1", "p#2", "data.token"));
  Project routes = projects_->GetByID(p.id).value();
  EXPECT_EQ(routes.login_endpoint_id, "p#1");
  EXPECT_EQ(routes.logout_endpoint_id, "p#2");
  EXPECT_EQ(routes.login_token_path, "data.token");
  EXPECT_TRUE(projects_->UpdateStatus(p.id, "connected"));
  // UpdateActiveEnvironment reports success even for an unknown project id, unlike the other
  // updates checked below.
  EXPECT_TRUE(projects_->UpdateActiveEnvironment("missing", "env"));

  const std::string missing = "no-such-id";
  // The braced list evaluates all five calls before the loop starts, so each status is checked
  // after every call has already run against the missing id.
  for (const Status& status :
       {projects_->UpdateBaseURL(missing, "x"), projects_->UpdateAuthRoutes(missing, "", "", ""),
        projects_->MarkSynced(missing), projects_->UpdateStatus(missing, "connected"),
        projects_->Delete(missing)}) {
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "project not found");
  }
  // The lookups return the same "project not found" message as an error rather than an empty
  // value.
  EXPECT_EQ(projects_->GetByPath("/nowhere").error().message, "project not found");
  EXPECT_EQ(projects_->GetByID(missing).error().message, "project not found");
}

// Deleting one project removes its endpoints and environments, while a second project's endpoint
// stays to show the delete is scoped.
TEST_F(ProjectRepositoryTest, DeleteTakesTheProjectsRowsWithIt) {
  Project p = SaveNew("/srv/shop");
  Project other = SaveNew("/srv/other");
  std::vector<Endpoint> list = {Route("GET", "/a")};
  ASSERT_TRUE(endpoints_->Replace(p.id, list));
  std::vector<Endpoint> other_list = {Route("GET", "/b")};
  ASSERT_TRUE(endpoints_->Replace(other.id, other_list));
  // The environment row is written with plain SQL and placeholder timestamps, since only its
  // removal alongside the project matters here.
  ASSERT_TRUE(
      db().Execute("INSERT INTO environments (id, project_id, name, created_at, updated_at) "
                   "VALUES ('e1', ?, 'dev', 'x', 'x')",
                   p.id));
  ASSERT_TRUE(projects_->Delete(p.id));
  // Of the two endpoint rows, only the other project's survives.
  EXPECT_EQ(Count("SELECT count(*) FROM endpoints"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM environments"), 0);
  EXPECT_EQ(endpoints_->List(other.id)->size(), 1u);
}

// Reading an unset key yields an empty string instead of an error, a second Set overwrites the
// first, and deleting a key that is already gone still succeeds.
TEST_F(ProjectRepositoryTest, SettingsReadEmptyWhenMissing) {
  EXPECT_EQ(settings_->Get("active_project_id").value(), "");
  ASSERT_TRUE(settings_->Set("active_project_id", "p1"));
  ASSERT_TRUE(settings_->Set("active_project_id", "p2"));
  EXPECT_EQ(settings_->Get("active_project_id").value(), "p2");
  ASSERT_TRUE(settings_->Delete("active_project_id"));
  ASSERT_TRUE(settings_->Delete("active_project_id"));
  EXPECT_EQ(settings_->Get("active_project_id").value(), "");
}

// Replace gives each endpoint the id "<project id>#<position>" and writes that id back into the
// caller's vector, while overrides stored against the old list follow their routes into the new
// one.
TEST_F(ProjectRepositoryTest, ReplaceRenumbersAndCarriesOverrides) {
  Project p = SaveNew("/srv/shop");
  std::vector<Endpoint> first = {Route("GET", "/users"), Route("POST", "/login"),
                                 Route("DELETE", "/gone")};
  ASSERT_TRUE(endpoints_->Replace(p.id, first));
  // The third route in the list gets position 2, read straight from the vector that was passed in.
  EXPECT_EQ(first[2].id, p.id + "#2");
  // Overrides go on /users (#0, role "none"), /login (#1, token path) and /gone (#2, role
  // "logout"); an override for an unknown id still reports success.
  ASSERT_TRUE(endpoints_->UpdateAuthOverride(p.id + "#0", "none", ""));
  ASSERT_TRUE(endpoints_->UpdateAuthOverride(p.id + "#1", "", "data.jwt"));
  ASSERT_TRUE(endpoints_->UpdateAuthOverride(p.id + "#2", "logout", ""));
  ASSERT_TRUE(endpoints_->UpdateAuthOverride("missing", "login", ""));

  // The rescan moves /users, keeps /login, drops /gone; a driver's own
  // override values never survive.
  std::vector<Endpoint> second = {Route("GET", "/new"), Route("POST", "/login"),
                                  Route("GET", "/users"), Route("GET", "/users/{id}")};
  // The caller's own override on /new is there to show what happens to a route that has no stored
  // counterpart.
  second[0].auth_role_override = "login";
  ASSERT_TRUE(endpoints_->Replace(p.id, second));
  std::vector<std::string> ids;
  for (const Endpoint& e : second) ids.push_back(e.id);
  // New positions follow the new list order: /new #0, /login #1, /users #2, /users/{id} #3.
  EXPECT_EQ(ids, (std::vector<std::string>{p.id + "#0", p.id + "#1", p.id + "#2", p.id + "#3"}));
  // /users moved from #0 to #2 and still carries "none", so stored overrides are matched to routes
  // rather than to old ids; /users/{id} does not pick up /users' value.
  EXPECT_EQ(second[2].auth_role_override, "none");
  EXPECT_EQ(second[1].token_path_override, "data.jwt");
  EXPECT_EQ(second[0].auth_role_override, "login");  // no stored match: as the caller had it

  // GetByID returns a result wrapping an optional: the row at the new id holds the moved override
  // in storage, and an id past the end is an empty optional, not an error.
  auto users = endpoints_->GetByID(p.id + "#2").value();
  ASSERT_TRUE(users.has_value());
  EXPECT_EQ(users->path, "/users");
  EXPECT_EQ(users->auth_role_override, "none");
  EXPECT_FALSE(endpoints_->GetByID(p.id + "#9").value().has_value());
  EXPECT_EQ(endpoints_->ProjectIDOf(p.id + "#3").value(), p.id);
  // An unknown endpoint id gives an empty project id rather than an error.
  EXPECT_EQ(endpoints_->ProjectIDOf("missing").value(), "");

  std::vector<Endpoint> empty;
  // Replacing with an empty list clears every endpoint of the project.
  ASSERT_TRUE(endpoints_->Replace(p.id, empty));
  EXPECT_TRUE(endpoints_->List(p.id)->empty());
}

// IDs are positions: a route that sorts first moves every other one. What
// names an endpoint by ID follows its route; what names a route that is
// gone keeps its old ID.
TEST_F(ProjectRepositoryTest, ARescanMovesEveryStoredReferenceWithItsRoute) {
  Project p = SaveNew("/srv/shop");
  std::vector<Endpoint> first = {Route("POST", "/login"), Route("POST", "/logout"),
                                 Route("DELETE", "/users/{id}"), Route("GET", "/gone")};
  ASSERT_TRUE(endpoints_->Replace(p.id, first));
  // Builds the positional id "<project id>#i" for the i-th route of a scan.
  auto id = [&p](int i) { return p.id + "#" + std::to_string(i); };
  const std::string now = "2026-03-01 10:00:00+00:00";
  // Before the rescan the project names /login (#0) as its login route and /logout (#1) as its
  // logout route.
  ASSERT_TRUE(
      db().Execute("UPDATE projects SET login_endpoint_id = ?, logout_endpoint_id = ? WHERE id = ?",
                   id(0), id(1), p.id));
  ASSERT_TRUE(
      db().Execute("INSERT INTO project_accounts (id, project_id, label, login_endpoint_id, "
                   "created_at, updated_at) VALUES ('a1', ?, 'admin', ?, ?, ?)",
                   p.id, id(0), now, now));
  ASSERT_TRUE(
      db().Execute("INSERT INTO collections (id, project_id, name, created_at, updated_at) "
                   "VALUES ('c1', ?, 'flow', ?, ?)",
                   p.id, now, now));
  // Collection steps and history rows point at /login (#0), /users/{id} (#2) and /gone (#3); each
  // row's id carries the old index so its new value can be traced.
  for (int i : {0, 2, 3}) {
    ASSERT_TRUE(
        db().Execute("INSERT INTO collection_items (id, collection_id, endpoint_id, sort_order, "
                     "created_at, updated_at) VALUES (?, 'c1', ?, ?, ?, ?)",
                     "i" + std::to_string(i), id(i), i, now, now));
    ASSERT_TRUE(
        db().Execute("INSERT INTO request_history (id, project_id, endpoint_id, method, url, "
                     "created_at) VALUES (?, ?, ?, 'GET', 'http://x', ?)",
                     "h" + std::to_string(i), p.id, id(i), now));
  }
  // Overrides on every route: two will trade IDs, and the one on the route
  // that goes yields its old ID to the override that follows its route there.
  for (int i : {0, 1, 2, 3}) {
    // Status 200 + i tags each override with its original route: m0 /login, m1 /logout, m2
    // /users/{id}, m3 /gone.
    ASSERT_TRUE(
        db().Execute("INSERT INTO mock_overrides (id, project_id, endpoint_id, status, created_at, "
                     "updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                     "m" + std::to_string(i), p.id, id(i), 200 + i, now, now));
  }

  // /logout and /login trade places, /aaa is new, /gone is gone.
  std::vector<Endpoint> second = {Route("POST", "/logout"), Route("POST", "/login"),
                                  Route("GET", "/aaa"), Route("DELETE", "/users/{id}")};
  // After this scan /logout is #0, /login #1, /aaa #2 and /users/{id} #3; /gone has no position.
  ASSERT_TRUE(endpoints_->Replace(p.id, second));
  // Joins the first column of every result row with commas, in the query's order.
  auto text = [this](const std::string& sql) {
    auto stmt = db().Prepare(sql);
    EXPECT_TRUE(stmt.has_value());
    std::string out;
    while (stmt->Step().value_or(false)) out += (out.empty() ? "" : ",") + stmt->Text(0);
    return out;
  };
  // The login and logout references swap because their routes swapped positions.
  EXPECT_EQ(
      text("SELECT login_endpoint_id || ' ' || logout_endpoint_id FROM projects WHERE id = '" +
           p.id + "'"),
      id(1) + " " + id(0));
  EXPECT_EQ(text("SELECT login_endpoint_id FROM project_accounts"), id(1));
  // i0 followed /login to #1 and i2 followed /users/{id} to #3; i3 pointed at /gone, which is
  // gone, so it keeps its old #3, which now names /users/{id}.
  EXPECT_EQ(text("SELECT id || '=' || endpoint_id FROM collection_items ORDER BY id"),
            "i0=" + id(1) + ",i2=" + id(3) + ",i3=" + id(3));
  EXPECT_EQ(text("SELECT id || '=' || endpoint_id FROM request_history ORDER BY id"),
            "h0=" + id(1) + ",h2=" + id(3) + ",h3=" + id(3));
  // m0, m1 and m2 follow their routes; m3, whose route /gone is gone and whose old id #3 now
  // belongs to m2's route, no longer appears.
  EXPECT_EQ(
      text("SELECT id || '=' || endpoint_id || ':' || status FROM mock_overrides ORDER BY id"),
      "m0=" + id(1) + ":200,m1=" + id(0) + ":201,m2=" + id(3) + ":202");
}

// Every field of a full endpoint survives storage except metadata, and List orders by path and
// then by method.
TEST_F(ProjectRepositoryTest, RowsRoundTripAndListInPathThenMethodOrder) {
  Project p = SaveNew("/srv/shop");
  Endpoint full = Route("POST", "/b", "App\\B@store", {"api", "auth"});
  full.name = "b.store";
  full.parameters = {{"id", "path", "integer", true}, {"q", "query", "", false}};
  full.tags = {"b"};
  full.source = {"routes/api.php", 7};
  full.metadata = {{"dropped", "yes"}};
  full.framework = "laravel";
  full.confidence = 0.75;
  full.request_schema = R"({"source":"form_request","fields":[]})";
  full.auth_role = "login";
  full.auth_hint = "low: x";
  // Stored order after sorting is DELETE /a, GET /b, POST /b, so the full endpoint reads back
  // last.
  std::vector<Endpoint> list = {full, Route("GET", "/b"), Route("DELETE", "/a")};
  ASSERT_TRUE(endpoints_->Replace(p.id, list));

  std::vector<Endpoint> read = endpoints_->List(p.id).value();
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].path, "/a");
  EXPECT_EQ(read[1].method, "GET");
  // list[0] already holds the positional id that Replace assigned, so only metadata has to be
  // cleared before comparing it with the stored row.
  Endpoint expected = list[0];
  expected.metadata.clear();
  EXPECT_EQ(read[2], expected);
  // The two plain routes have empty middleware, parameters and tags, each stored as the text "[]".
  EXPECT_EQ(Count("SELECT count(*) FROM endpoints WHERE middleware = '[]' AND parameters = '[]' "
                  "AND tags = '[]'"),
            2);
}

// DecodeTextList yields an empty list for any input that is not a JSON array made only of strings,
// including an object, a number array and an array with a null.
TEST_F(ProjectRepositoryTest, ListColumnsThatAreNotTextArraysReadEmpty) {
  for (const char* text : {"", "[]", "{}", "[1,2]", "not json", "[\"a\",null]"}) {
    EXPECT_TRUE(DecodeTextList(text).empty()) << text;
  }
  EXPECT_EQ(DecodeTextList(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  // A parameter whose name is not a string yields no parameters, while a well-formed entry decodes
  // to one.
  EXPECT_TRUE(DecodeParameters(R"([{"name":1}])").empty());
  EXPECT_EQ(DecodeParameters(R"([{"name":"id","in":"path","required":true}])").size(), 1u);
}

// With nothing scanned the project reports zero routes and no scan time.
TEST_F(ProjectRepositoryTest, StatsCountControllersAndMiddleware) {
  Project p = SaveNew("/srv/shop");
  EXPECT_EQ(endpoints_->Stats(p.id)->routes, 0);
  EXPECT_FALSE(endpoints_->Stats(p.id)->last_scanned_at.has_value());

  // Handlers "A@index", "A@show" and "B" count as two controllers, A and B, and /d with no handler
  // adds none; middleware counts distinct names, so "auth" and "api" give 2.
  std::vector<Endpoint> list = {Route("GET", "/a", "A@index", {"auth", "api"}),
                                Route("GET", "/b", "A@show", {"api"}), Route("GET", "/c", "B"),
                                Route("GET", "/d")};
  ASSERT_TRUE(endpoints_->Replace(p.id, list));
  // Corrupting /d's middleware column shows that unreadable JSON leaves the counts intact instead
  // of failing Stats.
  ASSERT_TRUE(db().Execute("UPDATE endpoints SET middleware = 'broken' WHERE path = '/d'"));
  ProjectStats stats = endpoints_->Stats(p.id).value();
  EXPECT_EQ(stats.routes, 4);
  EXPECT_EQ(stats.controllers, 2);
  EXPECT_EQ(stats.middleware, 2);
  EXPECT_EQ(stats.models, 0);
  EXPECT_EQ(stats.errors, 0);
  ASSERT_TRUE(stats.last_scanned_at.has_value());
  // The step clock never advanced, so the scan time equals the clock reading taken when Replace
  // ran.
  EXPECT_EQ(*stats.last_scanned_at, clock_.Now());
}

}  // namespace
}  // namespace norvale
