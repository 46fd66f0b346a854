// Collections, datasets, scratch requests and collection files over a real
// database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "workflow_fixture.hpp"

namespace norvale::workflows {
namespace {

using ::testing::ElementsAre;
using testing::WorkflowTest;

using ServiceTest = WorkflowTest;

// Saving needs both a project id and a name. A save with no id creates a collection and keeps the
// steps in the order given. A save with an existing id renames it and replaces its step list.
TEST_F(ServiceTest, SavesCollectionsWithStepsInInputOrder) {
  // Only project_id is set, so the name check fails before anything is written.
  EXPECT_EQ(service().SaveCollection({.project_id = "p1"}).error().message,
            "project id and name required");
  EXPECT_EQ(service().DeleteCollection("").error().message, "id required");
  // An empty project id lists nothing instead of failing.
  EXPECT_TRUE(service().ListCollections("").value().empty());

  auto created = service().SaveCollection(
      {.project_id = "p1",
       .name = "Flow",
       .description = "d",
       .items = {{.endpoint_id = "p1#2", .skip_on_failure = true},
                 {.endpoint_id = "p1#0", .body_override = "{}", .iterate_dataset = true}}});
  // SaveCollection returns a result that wraps an optional. The outer check catches errors and the
  // inner one checks that a collection came back, so both must hold here.
  ASSERT_TRUE(created && *created) << created.error().message;
  const CollectionDTO& c = **created;
  EXPECT_EQ(c.id.size(), 36u);
  ASSERT_EQ(c.items.size(), 2u);
  EXPECT_EQ(c.items[0].endpoint_id, "p1#2");
  EXPECT_TRUE(c.items[0].skip_on_failure);
  // The JSON form leaves out false flags and empty overrides. Only the fields that are set appear,
  // plus id and endpointID, so skipOnFailure and headersOverride are absent here.
  EXPECT_EQ(Json(c.items[1]), Json({{"id", c.items[1].id},
                                    {"endpointID", "p1#0"},
                                    {"bodyOverride", "{}"},
                                    {"iterateDataset", true}}));

  // Update: renamed, steps reordered and one dropped; the kept one keeps its ID.
  auto updated =
      service().SaveCollection({.id = c.id,
                                .project_id = "p2",
                                .name = "Renamed",
                                .sort_order = 3,
                                .items = {{.id = c.items[1].id, .endpoint_id = "p1#0"}}});
  ASSERT_TRUE(updated && *updated);
  // The update passes project_id "p2", but the stored project stays p1.
  EXPECT_EQ((*updated)->project_id, "p1") << "the project never changes";
  EXPECT_EQ((*updated)->name, "Renamed");
  EXPECT_THAT((*updated)->items, ::testing::SizeIs(1));
  // The step sent with the former second item's id keeps that id. The first item, not sent, is
  // dropped.
  EXPECT_EQ((*updated)->items[0].id, c.items[1].id);

  // Adds a stepless p1 collection with the default sort order 0. It lists ahead of the renamed
  // one, which has sort order 3.
  SaveSteps({}, "Second");
  auto listed = service().ListCollections("p1").value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "Second") << "sort order 0 before 3";

  // An ID that names nothing: no steps gives null, steps fail on the key.
  auto ghost = service().SaveCollection({.id = "ghost", .project_id = "p1", .name = "G"});
  // Saving an unknown id with no steps is not an error. The outer result succeeds and holds no
  // collection.
  ASSERT_TRUE(ghost.has_value());
  EXPECT_FALSE(ghost->has_value());
  // With steps, the same unknown id fails, because the items point at a collection row that does
  // not exist.
  EXPECT_FALSE(service().SaveCollection(
      {.id = "ghost", .project_id = "p1", .name = "G", .items = {{.endpoint_id = "p1#0"}}}));

  ASSERT_TRUE(service().DeleteCollection(c.id));
  EXPECT_EQ(service().ListCollections("p1").value().size(), 1u);
  // Deleting the collection also removes its items. The remaining "Second" collection has none, so
  // the count is 0.
  EXPECT_EQ(Count("collection_items"), 0);
}

// Dataset text is stored and returned byte for byte. Spacing, key order and a 23-digit integer too
// large for a 64-bit number all come back unchanged.
TEST_F(ServiceTest, DatasetsAreKeptAsGiven) {
  // An endpoint with no stored rows, or an empty project id, reads as "[]".
  EXPECT_EQ(service().GetEndpointDataset("p1", "POST /api/users").value(), "[]");
  EXPECT_EQ(service().GetEndpointDataset("", "POST /api/users").value(), "[]");
  EXPECT_EQ(service().SaveEndpointDataset("p1", "", "[]").error().message,
            "project id and endpoint key required");
  // The text must parse as JSON, and "[{" does not.
  EXPECT_EQ(service().SaveEndpointDataset("p1", "K", "[{").error().message, "invalid rows json");

  const std::string rows = "[ {\"b\": 1, \"a\": 12345678901234567890123} ]";
  ASSERT_TRUE(service().SaveEndpointDataset("p1", "K", rows));
  EXPECT_EQ(service().GetEndpointDataset("p1", "K").value(), rows);
  // An empty text is accepted and afterwards reads back as "[]".
  ASSERT_TRUE(service().SaveEndpointDataset("p1", "K", ""));
  EXPECT_EQ(service().GetEndpointDataset("p1", "K").value(), "[]");
  // An object is accepted as well, so the check is only that the text is JSON, not that it is an
  // array.
  ASSERT_TRUE(service().SaveEndpointDataset("p1", "K", "{}"));
  EXPECT_EQ(service().GetEndpointDataset("p1", "K").value(), "{}");
}

// Generated rows follow the schema's fields in order. The second "name" field is a repeat and
// yields no second key. An endpoint without a schema gets empty objects.
TEST_F(ServiceTest, GeneratesRowsFromTheInferredSchema) {
  std::vector<Endpoint> endpoints = {Make("POST", "/api/users"), Make("GET", "/api/ping")};
  endpoints[0].request_schema =
      R"({"source":"form_request","confidence":"high","fields":[)"
      R"({"name":"name","type":"string","rules":["required"]},)"
      R"({"name":"age","type":"integer"},{"name":"active","type":"boolean"},)"
      R"({"name":"name","type":"string"}]})";
  // Replacing p2's endpoints makes these p2#0 and p2#1; only the first has a request schema.
  ASSERT_TRUE(parts_->endpoints.Replace("p2", endpoints));

  struct Case {
    std::string endpoint;
    int count;
    size_t rows;
  } cases[] = {{"p2#0", 0, 1}, {"p2#0", 3, 3}, {"p2#0", 1000, 500}, {"p2#1", 2, 2}};
  for (const Case& c : cases) {
    auto text = service().GenerateDatasetRows(c.endpoint, c.count);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    auto rows = nlohmann::ordered_json::parse(*text);
    ASSERT_EQ(rows.size(), c.rows) << c.endpoint << " " << c.count;
    // The output is compact JSON with no line breaks.
    EXPECT_EQ(text->find('\n'), std::string::npos) << "compact";
    if (c.endpoint == "p2#1") {
      EXPECT_EQ(rows[0], nlohmann::ordered_json::object());
    } else {
      std::vector<std::string> keys;
      for (const auto& [key, value] : rows[0].items()) keys.push_back(key);
      // The repeated "name" field stays at its first position, so the keys are name, age, active.
      EXPECT_THAT(keys, ElementsAre("name", "age", "active"));
      EXPECT_TRUE(rows[0]["age"].is_number());
    }
  }
  // An empty endpoint id, or an index past p2's two endpoints, gives "[]" rather than an error.
  EXPECT_EQ(service().GenerateDatasetRows("", 3).value(), "[]");
  EXPECT_EQ(service().GenerateDatasetRows("p2#9", 3).value(), "[]");
}

TEST_F(ServiceTest, ScratchRequestsGetRandomIdsAndNeverOverwrite) {
  EXPECT_TRUE(service().ListScratchRequests("p1").value().empty());
  ScratchRequestDTO draft{.project_id = "p1", .name = "ping", .method = "GET", .url = "http://x"};
  // The clock stands still: only the random part tells the two apart.
  auto first = service().SaveScratchRequest(draft);
  auto second = service().SaveScratchRequest(draft);
  ASSERT_TRUE(first && second);
  // IDs are "scr_", digits, an underscore and six lowercase letters or digits. With the clock
  // fixed, only the random suffix differs, so two saves of one draft make two records.
  EXPECT_TRUE(std::regex_match(first->id, std::regex("scr_[0-9]+_[a-z0-9]{6}"))) << first->id;
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(service().ListScratchRequests("p1").value().size(), 2u);

  // Saving with an existing id updates that record. Its project stays p1 while the new response
  // JSON is stored.
  ScratchRequestDTO moved = *first;
  moved.project_id = "p2";
  moved.response_json = R"({"status":200})";
  ASSERT_TRUE(service().SaveScratchRequest(moved));
  EXPECT_TRUE(service().ListScratchRequests("p2").value().empty()) << "stays in its first project";
  auto listed = service().ListScratchRequests("p1").value();
  // The listing order is not checked, so each record is picked out by id.
  Json json = listed[0].id == first->id ? Json(listed[0]) : Json(listed[1]);
  EXPECT_EQ(json["responseJson"], R"({"status":200})");
  Json other = listed[0].id == first->id ? Json(listed[1]) : Json(listed[0]);
  // The second record never had a response, so its JSON omits the key instead of holding an empty
  // string.
  EXPECT_FALSE(other.contains("responseJson"));

  ASSERT_TRUE(service().DeleteScratchRequest(first->id));
  // Deleting an id that names nothing still succeeds.
  ASSERT_TRUE(service().DeleteScratchRequest("unknown"));
  EXPECT_EQ(service().ListScratchRequests("p1").value().size(), 1u);
}

// Builds one p1 collection with two checks on POST /api/users, a token capture on POST /api/login
// and two dataset rows, for the export and import tests.
class CollectionFileTest : public WorkflowTest {
 protected:
  // p1: login, then create over a dataset, then a step whose endpoint is
  // removed afterwards, then an update with overrides.
  std::string SaveFlow() {
    EXPECT_TRUE(
        parts_->tests.Replace("p1", "POST /api/users",
                              {{.name = "created", .kind = "status", .op = "eq", .expected = "201"},
                               {.kind = "jsonpath", .json_path = "$.data.id", .op = "exists"}}));
    EXPECT_TRUE(parts_->captures.Replace(
        "p1", "POST /api/login", {{.name = "token", .source = "body", .path = "$.data.token"}}));
    // The 21-digit integer shows whether rows survive export and import as written text.
    EXPECT_TRUE(service().SaveEndpointDataset("p1", "POST /api/users",
                                              R"([{"z":1,"a":123456789012345678901},{"n":"x"}])"));
    // By the fixture's order, the steps point at login, create user, delete and put, in that
    // order.
    return SaveSteps({{.endpoint_id = "p1#0", .body_override = R"({"email":"{{email}}"})"},
                      {.endpoint_id = "p1#1", .skip_on_failure = true, .iterate_dataset = true},
                      {.endpoint_id = "p1#4"},
                      {.endpoint_id = "p1#3", .headers_override = R"({"X-A":"1"})"}},
                     "Smoke Test");
  }
};

// A step whose endpoint vanished in a rescan is left out of the export without an error. Each
// remaining step is written by method and path, with its captures, tests and dataset.
TEST_F(CollectionFileTest, ExportsTheDocumentedShape) {
  std::string id = SaveFlow();
  // DELETE /api/users/{id} goes away in a rescan.
  std::vector<Endpoint> rescanned = {Make("POST", "/api/login"), Make("POST", "/api/users"),
                                     Make("GET", "/api/users/{id}"),
                                     Make("PUT", "/api/users/{id}")};
  // After this replace, p1 has only four endpoints, so the step pointing at p1#4 no longer
  // resolves.
  ASSERT_TRUE(parts_->endpoints.Replace("p1", rescanned));

  auto text = service().ExportCollection(id);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  // The whole text is compared exactly. That covers two-space indentation, key order, absent false
  // flags and empty fields, and dataset rows inlined as stored, one row per line.
  EXPECT_EQ(*text, R"({
  "norvaleVersion": "1",
  "name": "Smoke Test",
  "exportedAt": 1772359200,
  "items": [
    {
      "method": "POST",
      "path": "/api/login",
      "bodyOverride": "{\"email\":\"{{email}}\"}",
      "captures": [
        {
          "name": "token",
          "source": "body",
          "path": "$.data.token"
        }
      ]
    },
    {
      "method": "POST",
      "path": "/api/users",
      "iterateDataset": true,
      "skipOnFailure": true,
      "tests": [
        {
          "name": "created",
          "kind": "status",
          "op": "eq",
          "expected": "201"
        },
        {
          "kind": "jsonpath",
          "jsonPath": "$.data.id",
          "op": "exists"
        }
      ],
      "dataset": [
        {"z":1,"a":123456789012345678901},
        {"n":"x"}
      ]
    },
    {
      "method": "PUT",
      "path": "/api/users/{id}",
      "headersOverride": "{\"X-A\":\"1\"}"
    }
  ]
})");
  EXPECT_EQ(service().ExportCollection("").error().message, "id required");
  // An unknown id is refused, unlike SaveCollection, which returns an empty optional for one.
  EXPECT_EQ(service().ExportCollection("nope").error().message, "collection not found");
  // Names are lowercased with spaces turned into underscores. An empty name falls back to
  // "collection".
  EXPECT_EQ(ExportFileName("Smoke Test"), "smoke_test.norvale.json");
  EXPECT_EQ(ExportFileName(""), "collection.norvale.json");
}

// Into another project: steps, overrides, flags, tests, captures and rows
// survive; a step without its endpoint there is reported by key.
TEST_F(CollectionFileTest, ImportsIntoAnotherProjectAndReportsMissingEndpoints) {
  // Exports the p1 collection and imports it into p2, where steps are matched to endpoints by
  // method and path.
  std::string file = service().ExportCollection(SaveFlow()).value();
  // p2 has GET /api/users/{id} and POST /api/users only; spell one method in lower case.
  file.replace(file.find("\"POST\",\n      \"path\": \"/api/users\""), 6, "\"post\"");

  // Importing twice shows that each import adds a new collection, while tests and rows for an
  // endpoint are replaced rather than duplicated.
  for (int round = 0; round < 2; ++round) {
    auto imported = service().ImportCollection("p2", file);
    ASSERT_TRUE(imported.has_value()) << imported.error().message;
    // Unmatched steps are reported as method and path in file order, and they are left out of the
    // collection.
    EXPECT_THAT(imported->missing_endpoints,
                ElementsAre("POST /api/login", "DELETE /api/users/{id}", "PUT /api/users/{id}"));
    ASSERT_TRUE(imported->collection.has_value());
    const CollectionDTO& c = *imported->collection;
    EXPECT_EQ(c.project_id, "p2");
    EXPECT_EQ(c.name, "Smoke Test");
    ASSERT_EQ(c.items.size(), 1u);
    // POST /api/users is p2's second endpoint, hence p2#1.
    EXPECT_EQ(c.items[0].endpoint_id, "p2#1");
    EXPECT_TRUE(c.items[0].iterate_dataset);
    EXPECT_TRUE(c.items[0].skip_on_failure);
  }
  EXPECT_EQ(service().ListCollections("p2").value().size(), 2u);
  auto tests = parts_->tests.List("p2", "POST /api/users").value();
  ASSERT_EQ(tests.size(), 2u) << "a second import replaces, never adds";
  EXPECT_EQ(tests[1].json_path, "$.data.id");
  EXPECT_EQ(service().GetEndpointDataset("p2", "POST /api/users").value(),
            R"([{"z":1,"a":123456789012345678901},{"n":"x"}])");
  // No login endpoint exists in p2, so its capture is not stored there.
  EXPECT_TRUE(parts_->captures.List("p2", "POST /api/login").value().empty());
}

TEST_F(CollectionFileTest, KeepsOverridesAndNamesEmptyCollections) {
  // This file has only items: no name, no flags and a dataset of non-object values.
  auto imported = service().ImportCollection("p1", R"({"items":[
    {"method":"put","path":"/api/users/{id}","bodyOverride":"{\"n\":1}",
     "headersOverride":"{\"X\":\"y\"}","dataset":[ 1 , "two" ]}]})");
  ASSERT_TRUE(imported.has_value()) << imported.error().message;
  // A file without a name gets the default name shown.
  EXPECT_EQ(imported->collection->name, "Imported collection");
  // With nothing missing, the missingEndpoints key is left out of the JSON entirely.
  EXPECT_FALSE(Json(*imported).contains("missingEndpoints"));
  const CollectionItemDTO& step = imported->collection->items.at(0);
  EXPECT_EQ(step.body_override, R"({"n":1})");
  EXPECT_EQ(step.headers_override, R"({"X":"y"})");
  EXPECT_FALSE(step.iterate_dataset);
  // Imported rows are stored compacted, with the file's spaces gone, even though
  // SaveEndpointDataset keeps text as given.
  EXPECT_EQ(service().GetEndpointDataset("p1", "PUT /api/users/{id}").value(), R"([1,"two"])")
      << "rows are stored even when the step does not iterate";
}

// Failing tests, rows or steps leave nothing of the import behind.
class FailingTests final : public TestRepository {
 public:
  // A test repository whose Replace always fails with "disk full", so an import can be made to
  // fail after earlier writes.
  Status DeleteByEndpoint(const std::string&, const std::string&) override { return Ok(); }
  norvale::Result<std::vector<EndpointTest>> List(const std::string&, const std::string&) override {
    return std::vector<EndpointTest>{};
  }
  Status Replace(const std::string&, const std::string&,
                 const std::vector<EndpointTest>&) override {
    return Fail("disk full");
  }
};

// Each bad file is refused with the given error. A failing write partway through an import leaves
// no collection, items, tests or dataset behind.
TEST_F(CollectionFileTest, RefusesBadFilesAndChangesNothing) {
  ASSERT_TRUE(service().SaveEndpointDataset("p1", "POST /api/users", R"([{"keep":1}])"));
  const std::string valid_item =
      R"({"method":"POST","path":"/api/users","tests":[{"kind":"status"}],"dataset":[{"new":1}]})";
  struct Case {
    std::string name;
    std::string project;
    std::string payload;
    // Only this prefix is compared, since JSON parse errors carry details after it.
    std::string error_prefix;
  } cases[] = {
      {"no project", "", "{}", "project id required"},
      {"empty", "p1", "", "payload required"},
      {"not JSON", "p1", "{\"name\": ", "invalid JSON: "},
      {"an array", "p1", "[]", "invalid JSON: a collection file is a JSON object"},
      {"items not a list", "p1", R"({"items":{}})", "invalid JSON: \"items\" must be an array"},
      {"item not an object", "p1", R"({"items":[1]})", "invalid JSON: \"items\" must hold objects"},
      {"name a number", "p1", R"({"name":5})", "invalid JSON: \"name\" must be a string"},
      {"flag a string", "p1", R"({"items":[{"method":"GET","path":"/x","skipOnFailure":"yes"}]})",
       "invalid JSON: \"skipOnFailure\" must be true or false"},
      {"rows not a list", "p1", R"({"items":[{"method":"GET","path":"/x","dataset":{}}]})",
       "invalid JSON: \"dataset\" must be an array"},
      // Parsed recursively, this depth would overflow the stack.
      {"nested 100,000 deep", "p1", "{\"items\":" + std::string(100'000, '['),
       "invalid JSON: nested more than 512 levels deep"},
      {"50 MB", "p1", "{\"name\":\"" + std::string(50 * 1024 * 1024, 'x') + "\"}",
       "collection file too large"},
  };
  // Every case must fail, and no case's data is checked afterwards apart from the counts below.
  for (const Case& c : cases) {
    auto result = service().ImportCollection(c.project, c.payload);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message.substr(0, c.error_prefix.size()), c.error_prefix) << c.name;
  }

  FailingTests failing;
  // This service shares the real database and every real repository except tests, which use the
  // failing one.
  Service broken(ServiceDeps{.db = db(),
                             .collections = parts_->collections,
                             .runs = parts_->runs,
                             .datasets = parts_->datasets,
                             .scratch = parts_->scratch,
                             .endpoints = parts_->endpoints,
                             .tests = failing,
                             .captures = parts_->captures,
                             .sender = sender_,
                             .clock = clock_});
  // The PUT item stores a dataset before the second item reaches the failing tests repository. The
  // error must undo that dataset, the collection and its items.
  auto result = broken.ImportCollection(
      "p1", R"({"items":[{"method":"PUT","path":"/api/users/{id}","dataset":[{"x":1}]},)" +
                valid_item + "]}");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "disk full");

  EXPECT_EQ(Count("collections"), 0);
  EXPECT_EQ(Count("collection_items"), 0);
  EXPECT_EQ(Count("endpoint_tests"), 0);
  // The one remaining dataset is the row saved before the import, and it is unchanged.
  EXPECT_EQ(Count("endpoint_datasets"), 1);
  EXPECT_EQ(service().GetEndpointDataset("p1", "POST /api/users").value(), R"([{"keep":1}])");
}

}  // namespace
}  // namespace norvale::workflows
