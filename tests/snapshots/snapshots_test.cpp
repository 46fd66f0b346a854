// Recording, listing and comparing route-list snapshots over a real
// database, and the whole flow over the real Laravel fixture application.
#include <gtest/gtest.h>

#include <filesystem>

#include "bridge/dispatcher.hpp"
#include "core/filter.hpp"
#include "core/request_schema.hpp"
#include "drivers/laravel/driver.hpp"
#include "repository/endpoint_repo.hpp"
#include "repository/repo_fixture.hpp"
#include "repository/snapshot_repository.hpp"
#include "snapshots/operations.hpp"
#include "snapshots/service.hpp"
#include "support/temp_dir.hpp"

namespace norvale::snapshots {
namespace {

using namespace std::chrono_literals;

// Wraps the fields in an encoded request schema whose other two values are fixed, so tests vary
// only the fields.
std::string Schema(std::vector<InferredField> fields) {
  return EncodeRequestSchema({"form_request", "high", std::move(fields)});
}

// Only method, path and handler are set; the shared default handler keeps routes equal unless the
// handler is what a test changes.
Endpoint Route(std::string method, std::string path, std::string handler = "C@m") {
  return Endpoint{
      .method = std::move(method), .path = std::move(path), .handler = std::move(handler)};
}

class SnapshotServiceTest : public testing::MigratedDatabase {
 protected:
  void SetUp() override {
    MigratedDatabase::SetUp();
    // The repository and the service share the fixture's clock_, which Record advances so each
    // snapshot gets a distinct, later time.
    repo_ = std::make_unique<SqlSnapshotRepository>(db(), clock_);
    service_ = std::make_unique<Service>(*repo_, clock_);
    Register(*service_, dispatcher_);
  }

  // Records one scan a minute after the previous one.
  void Record(const std::vector<Endpoint>& endpoints, const std::string& project = "p1") {
    clock_.Advance(1min);
    ASSERT_TRUE(service_->RecordSnapshot(project, endpoints));
  }
  int64_t Count(const std::string& project = "p1") {
    // Counts rows straight from the table, independent of any listing limit or pruning logic in
    // the operations.
    return std::stoll(
        QueryText("SELECT COUNT(*) FROM endpoint_snapshots WHERE project_id = '" + project + "'"));
  }
  Json Call(const std::string& name, Json args) {
    auto result = dispatcher_.Call(name, args);
    EXPECT_TRUE(result) << name << ": " << result.error().message;
    return result ? *result : Json();
  }
  // "<method> <path>" of each entry of one list of a difference, sorted.
  static std::vector<std::string> Routes(const Json& entries) {
    std::vector<std::string> out;
    for (const Json& e : entries) {
      std::string text = e["method"].get<std::string>() + " " + e["path"].get<std::string>();
      // Changed entries append their change words, e.g. "GET /a handler".
      if (e.contains("changes")) {
        for (const Json& word : e["changes"]) text += " " + word.get<std::string>();
      }
      out.push_back(text);
    }
    // Sorted so comparisons ignore the order of entries within a difference.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<SqlSnapshotRepository> repo_;
  std::unique_ptr<Service> service_;
  Dispatcher dispatcher_;
};

TEST(SnapshotPayloadTest, EncodingIsCompactOrderedAndEscaped) {
  Endpoint e = Route("POST", "/api/a<b>&c", "App\\C@store");
  e.middleware = {"api", "auth:sanctum"};
  e.auth_role = "login";
  e.auth_role_override = "none";  // never stored
  e.name = "route.name";          // never stored
  e.request_schema = Schema({{.name = "email",
                              .type = "email",
                              .required = true,
                              .rules = {"required", "email"},
                              .example = "a@b.c"},
                             {.name = "age", .type = "integer"}});
  std::string payload = EncodePayload({FromEndpoint(e), FromEndpoint(Route("GET", "/x", ""))});
  std::string hash = StableSchemaHash(e.request_schema);
  EXPECT_EQ(payload,
            R"([{"method":"POST","path":"/api/a\u003cb\u003e\u0026c","handler":"App\\C@store",)"
            R"("middleware":["api","auth:sanctum"],"authRole":"login","schemaHash":")" +
                hash +
                R"(","schemaFields":[{"name":"email","type":"email","required":true},)"
                R"({"name":"age","type":"integer"}]},{"method":"GET","path":"/x"}])");
  EXPECT_EQ(EncodePayload({}), "[]");
  EXPECT_EQ(HashString(""), "");
  EXPECT_EQ(HashString("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SnapshotPayloadTest, SchemaHashIgnoresExamplesButNotRules) {
  std::string base =
      Schema({{.name = "title", .type = "string", .rules = {"max:120"}, .example = "A"}});
  struct Case {
    const char* name;
    std::string schema;
    bool same;
  };
  // Only a changed example leaves the hash equal; rules, required and type all change it.
  const Case cases[] = {
      {"new example",
       Schema({{.name = "title", .type = "string", .rules = {"max:120"}, .example = "B"}}), true},
      {"new rule", Schema({{.name = "title", .type = "string", .rules = {"max:120", "min:3"}}}),
       false},
      {"now required",
       Schema({{.name = "title", .type = "string", .required = true, .rules = {"max:120"}}}),
       false},
      {"new type", Schema({{.name = "title", .type = "integer", .rules = {"max:120"}}}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StableSchemaHash(c.schema) == StableSchemaHash(base), c.same) << c.name;
  }
  EXPECT_EQ(StableSchemaHash(""), "");
  // Text that does not decode is hashed as it stands; it has no fields.
  EXPECT_EQ(StableSchemaHash("{broken"), HashString("{broken"));
  EXPECT_TRUE(ExtractSchemaFields("{broken").empty());
}

// Routes are keyed by method plus path, so GET /a, DELETE /a and PUT /a are three distinct routes.
TEST(SnapshotPayloadTest, DiffMatchesRoutesByMethodAndPath) {
  Endpoint kept = Route("GET", "/a");
  Endpoint handler = Route("GET", "/b", "Old@x");
  Endpoint reordered = Route("GET", "/c");
  reordered.middleware = {"api", "auth"};
  Endpoint everything = Route("POST", "/d", "Old@y");
  everything.middleware = {"api"};
  Endpoint gone = Route("DELETE", "/a");
  std::string before =
      EncodePayload({FromEndpoint(kept), FromEndpoint(handler), FromEndpoint(reordered),
                     FromEndpoint(everything), FromEndpoint(gone)});

  // Between the payloads, /b changes handler, /c only reorders its middleware, /d changes four
  // fields, DELETE /a is dropped and PUT /a appears.
  handler.handler = "New@x";
  reordered.middleware = {"auth", "api"};
  everything.handler = "New@y";
  everything.auth_role = "login";
  everything.request_schema = Schema({{.name = "n", .type = "string"}});
  everything.middleware = {"api", "throttle"};
  Endpoint fresh = Route("PUT", "/a");
  std::string after = EncodePayload({FromEndpoint(kept), FromEndpoint(handler),
                                     FromEndpoint(reordered), FromEndpoint(everything),
                                     FromEndpoint(fresh), FromEndpoint(fresh)});  // twice: once

  auto diff = ComputeDiff(before, after);
  ASSERT_TRUE(diff);
  ASSERT_EQ(diff->added.size(), 1u);
  EXPECT_EQ(diff->added[0].method, "PUT");
  EXPECT_FALSE(diff->added[0].previous);
  ASSERT_EQ(diff->removed.size(), 1u);
  EXPECT_EQ(diff->removed[0].method, "DELETE");
  EXPECT_FALSE(diff->removed[0].current);
  std::map<std::string, std::vector<std::string>> changed;
  for (const auto& e : diff->changed) changed[e.path] = e.changes;
  // Reordered middleware counts as a change, as /c shows; /d's four changes are listed as handler,
  // authRole, schema, middleware.
  EXPECT_EQ(changed, (std::map<std::string, std::vector<std::string>>{
                         {"/b", {"handler"}},
                         {"/c", {"middleware"}},
                         {"/d", {"handler", "authRole", "schema", "middleware"}}}));
  // Index 2 relies on changed entries following payload order, /b, /c then /d.
  const DiffEntry& d = diff->changed[2];
  EXPECT_EQ(d.handler, "New@y");
  EXPECT_EQ(d.auth_role, "login");
  EXPECT_EQ(d.previous->handler, "Old@y");

  // Damaged payloads fail with the decoder's message; empty means no routes.
  for (std::string_view bad : {"{not json", "{}", "[1]", R"([{"method":5}])"}) {
    EXPECT_FALSE(ComputeDiff(bad, after)) << bad;
    EXPECT_FALSE(ComputeDiff(after, bad)) << bad;
  }
  // An empty before-payload has no routes, so all five distinct routes of after are added, with
  // the duplicate PUT /a counted once.
  EXPECT_EQ(ComputeDiff("", after)->added.size(), 5u);
}

TEST_F(SnapshotServiceTest, RecordsOnlyWhenTheApiChanged) {
  Endpoint users = Route("GET", "/api/users");
  users.request_schema = Schema({{.name = "q", .type = "string", .example = "x"}});
  Record({users});
  Record({users});  // unchanged
  EXPECT_EQ(Count(), 1);
  users.name = "users.renamed";
  users.auth_role_override = "login";
  users.request_schema = Schema({{.name = "q", .type = "string", .example = "other"}});
  // The name and override are not stored and examples do not affect the schema hash, so the
  // payload is unchanged and no row is added.
  Record({users});  // only a name, an override and an example changed
  EXPECT_EQ(Count(), 1);
  users.request_schema = Schema({{.name = "q", .type = "string", .rules = {"max:5"}}});
  Record({users});
  EXPECT_EQ(Count(), 2);
  Record({});  // a scan that found no routes is a change too
  EXPECT_EQ(Count(), 3);
  // Counting is per project: p2's first scan is recorded even though it is empty.
  Record({}, "p2");
  EXPECT_EQ(Count("p2"), 1);
}

TEST_F(SnapshotServiceTest, KeepsTheNewestFifty) {
  // 51 scans of distinct routes, /r0 through /r50, leave 50 rows after the oldest is pruned.
  for (int i = 0; i < 51; ++i) Record({Route("GET", "/r" + std::to_string(i))});
  EXPECT_EQ(Count(), 50);
  Json list = Call("ListSnapshots", {"p1", 0});  // below 1 means 50
  ASSERT_EQ(list.size(), 50u);
  // The oldest kept snapshot holds /r1; the one with /r0 is gone.
  Json oldest = Call("GetSnapshotDiff", {list.back()["id"]});
  // With its predecessor pruned, the oldest kept snapshot has no previousID and diffs against
  // nothing, so its one route shows as added.
  EXPECT_FALSE(oldest.contains("previousID"));
  EXPECT_EQ(Routes(oldest["added"]), (std::vector<std::string>{"GET /r1"}));
  EXPECT_EQ(oldest["removed"], Json::array());
  EXPECT_EQ(oldest["changed"], Json::array());
}

TEST_F(SnapshotServiceTest, ListsNewestFirstWithCountsAgainstTheNextOlder) {
  Record({Route("GET", "/a"), Route("GET", "/b")});
  Record({Route("GET", "/a", "Other@x"), Route("GET", "/c"), Route("GET", "/d")});
  Record({Route("GET", "/a", "Other@x")});
  // The three scans: {/a, /b}, then {/a with Other@x, /c, /d}, then {/a with Other@x}. Against the
  // second, the third removes /c and /d and keeps /a as it was.
  Json list = Call("ListSnapshots", {"p1", 2});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["endpointCount"], 1);
  EXPECT_EQ(list[0]["removed"], 2);
  EXPECT_EQ(list[0]["added"], 0);
  // The last of the page has zero counts although an older one exists.
  EXPECT_EQ(list[1]["added"], 0);
  EXPECT_EQ(list[1]["changed"], 0);
  EXPECT_EQ(list[1]["projectID"], "p1");
  EXPECT_TRUE(list[1]["scannedAt"].get<std::string>().ends_with("Z"));

  Json full = Call("ListSnapshots", {"p1", 10});
  // Against the first, the second adds /c and /d, removes /b, and changes /a's handler from C@m to
  // Other@x.
  EXPECT_EQ(full[1]["added"], 2);
  EXPECT_EQ(full[1]["removed"], 1);
  EXPECT_EQ(full[1]["changed"], 1);

  Json diff = Call("GetSnapshotDiff", {full[1]["id"]});
  EXPECT_EQ(diff["previousID"], full[2]["id"]);
  EXPECT_EQ(Routes(diff["added"]), (std::vector<std::string>{"GET /c", "GET /d"}));
  EXPECT_EQ(Routes(diff["removed"]), (std::vector<std::string>{"GET /b"}));
  EXPECT_EQ(Routes(diff["changed"]), (std::vector<std::string>{"GET /a handler"}));
  // previous holds the older route in its stored form, with the empty middleware and auth fields
  // omitted.
  EXPECT_EQ(diff["changed"][0]["previous"],
            Json::parse(R"({"method":"GET","path":"/a","handler":"C@m"})"));

  // An empty project id lists nothing, and an unknown snapshot id diffs to null rather than
  // failing.
  EXPECT_EQ(Call("ListSnapshots", {"", 10}), Json::array());
  EXPECT_TRUE(Call("GetSnapshotDiff", {"no-such-id"}).is_null());
}

TEST_F(SnapshotServiceTest, ADamagedPayloadFailsItsDiffAndShowsZeroCounts) {
  Record({Route("GET", "/a")});
  Record({Route("GET", "/b")});
  Json list = Call("ListSnapshots", {"p1", 10});
  // Truncates the older snapshot's stored payload directly in the table.
  ASSERT_TRUE(
      db().Execute("UPDATE endpoint_snapshots SET payload_json = '[{\"method\":' WHERE id = ?",
                   list[1]["id"].get<std::string>()));
  Json again = Call("ListSnapshots", {"p1", 10});
  // Listing still succeeds: the newest entry, compared against the damaged one, shows zero counts.
  EXPECT_EQ(again[0]["added"], 0);
  EXPECT_EQ(again[0]["removed"], 0);
  auto diff = dispatcher_.Call("GetSnapshotDiff", Json{list[0]["id"]});
  ASSERT_FALSE(diff);
  // Asking for the newest snapshot's difference fails instead, with the decoder's parse error in
  // the message.
  EXPECT_NE(diff.error().message.find("parse error"), std::string::npos) << diff.error().message;
}

// Scans a copy of the fixture application as the scan does: list, filter,
// store, then record.
class FixtureSnapshotTest : public SnapshotServiceTest {
 protected:
  void SetUp() override {
    SnapshotServiceTest::SetUp();
    endpoints_ = std::make_unique<SqlEndpointRepository>(db());
    // Works on a copy of the fixture application, so edits never touch the source tree.
    std::filesystem::copy(std::string(NORVALE_SOURCE_DIR) + "/tests/fixtures/laravel-app", app_,
                          std::filesystem::copy_options::recursive);
  }
  void Scan() {
    auto scanned = driver_.Scan(Context::Background(), app_);
    ASSERT_TRUE(scanned) << scanned.error().message;
    std::vector<Endpoint> endpoints = ApplyFilter(*scanned, "auto", "").endpoints;
    // Replaces project p1's stored endpoints before recording the snapshot.
    ASSERT_TRUE(endpoints_->Replace("p1", endpoints));
    Record(endpoints);
  }
  // Replaces the first occurrence of `from` in a file of the copy; a missing `from` fails the
  // test, so a stale fixture string is noticed.
  void Edit(const std::string& file, const std::string& from, const std::string& to) {
    std::string path = app_ + "/" + file;
    std::string text = testing::ReadFile(path);
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    testing::WriteFile(path, text);
  }

  testing::TempDir dir_;
  std::string app_ = dir_ / "app";
  laravel::Driver driver_;
  std::unique_ptr<SqlEndpointRepository> endpoints_;
};

TEST_F(FixtureSnapshotTest, EditingTheRoutesYieldsOneSnapshotNamingExactlyTheChanges) {
  Scan();
  Scan();
  EXPECT_EQ(Count(), 1);

  // Three edits follow: one route is swapped for another, middleware is added to POST /orders, and
  // a validation rule changes in PostController, which appears as a schema change on POST
  // /api/posts.
  Edit("routes/api.php",
       "Route::get('/errors/boom', [ErrorController::class, 'boom'])->name('errors.boom');",
       "Route::get('/status', function () { return ['up' => true]; })->name('status');");
  Edit("routes/api.php", "Route::post('/orders', OrderController::class)->name('orders.store');",
       "Route::post('/orders', "
       "OrderController::class)->middleware('throttle:10,1')->name('orders.store');");
  Edit("app/Http/Controllers/Api/PostController.php", "'title' => 'required|string|max:120',",
       "'title' => 'required|string|max:200',");
  Scan();
  EXPECT_EQ(Count(), 2);

  Json list = Call("ListSnapshots", {"p1", 10});
  Json diff = Call("GetSnapshotDiff", {list[0]["id"]});
  EXPECT_EQ(diff["previousID"], list[1]["id"]);
  // Routes from routes/api.php appear with the /api prefix, so '/status' is diffed as /api/status.
  EXPECT_EQ(Routes(diff["added"]), (std::vector<std::string>{"GET /api/status"}));
  EXPECT_EQ(Routes(diff["removed"]), (std::vector<std::string>{"GET /api/errors/boom"}));
  EXPECT_EQ(Routes(diff["changed"]),
            (std::vector<std::string>{"POST /api/orders middleware", "POST /api/posts schema"}));
  // The list's counts for the newest snapshot agree with its full difference: one added, one
  // removed, two changed.
  EXPECT_EQ(list[0]["added"], 1);
  EXPECT_EQ(list[0]["removed"], 1);
  EXPECT_EQ(list[0]["changed"], 2);

  Scan();  // nothing changed since
  EXPECT_EQ(Count(), 2);
}

}  // namespace
}  // namespace norvale::snapshots
