// The OpenAPI document built from stored endpoints, and its export as text
// and through the save dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "bridge/dispatcher.hpp"
#include "core/request_schema.hpp"
#include "exchange/openapi/document.hpp"
#include "exchange/openapi/operations.hpp"
#include "exchange/openapi/service.hpp"
#include "repository/endpoint_repo.hpp"
#include "repository/project_repo.hpp"
#include "repository/repo_fixture.hpp"
#include "support/temp_dir.hpp"

namespace norvale::openapi {
namespace {

std::string Schema(std::vector<InferredField> fields) {
  // Wraps the fields the way a stored schema is encoded, marked as a high-confidence form request.
  return EncodeRequestSchema({"form_request", "high", std::move(fields)});
}

Json Doc(const std::vector<Endpoint>& endpoints, const std::string& base_url = "") {
  Project project{.name = "Shop"};
  project.base_url = base_url;
  // Parsing ToJSON's output lets the tests inspect the exported text rather than the in-memory
  // document.
  return Json::parse(ToJSON(Build(project, endpoints)));
}

TEST(OpenAPIDocumentTest, PathsMethodsAndParameters) {
  Json doc = Doc({{.method = "GET", .path = "/users", .name = "users.index"},
                  {.method = "POST", .path = "/users", .name = "users.store"},
                  {.method = "GET", .path = "/users/{id?}"},
                  {.method = "GET", .path = "items/:id"},
                  {.method = "GET", .path = "/files/user-{id}/{a}.{b}/{id}"},
                  {.method = "ANY", .path = "/any"},
                  {.method = "put", .path = "/users/{user}", .name = "users.update"},
                  {.method = "PATCH", .path = "/users/{user}", .name = "users.update"}});
  // No base URL was given, so the document must have no servers key.
  EXPECT_EQ(doc["openapi"], "3.0.3");
  EXPECT_EQ(doc["info"], Json::parse(R"({"title":"Shop","version":"1.0.0"})"));
  EXPECT_FALSE(doc.contains("servers"));

  std::vector<std::string> paths;
  for (const auto& [path, item] : doc["paths"].items()) paths.push_back(path);
  // The paths come back sorted. Each path is rewritten into brace form: "{id?}" becomes "{id}",
  // and "items/:id" gains a leading slash and becomes "/items/{id}". The ANY route is left out.
  EXPECT_EQ(paths, (std::vector<std::string>{"/files/user-{id}/{a}.{b}/{id}", "/items/{id}",
                                             "/users", "/users/{id}", "/users/{user}"}));
  EXPECT_EQ(doc["paths"]["/users"]["get"]["operationId"], "users.index");
  EXPECT_EQ(doc["paths"]["/users"]["post"]["summary"], "users.store");

  // Checks that every parameter of a GET operation is a required string in the path, and collects
  // the names in order.
  auto names = [&](const char* path) {
    std::vector<std::string> out;
    for (const Json& p : doc["paths"][path]["get"]["parameters"]) {
      EXPECT_EQ(p["in"], "path");
      EXPECT_EQ(p["required"], true);
      EXPECT_EQ(p["schema"]["type"], "string");
      out.push_back(p["name"]);
    }
    return out;
  };
  EXPECT_EQ(names("/users/{id}"), (std::vector<std::string>{"id"}));
  EXPECT_EQ(names("/items/{id}"), (std::vector<std::string>{"id"}));
  // A parameter repeated in a path is listed once, at its first position.
  EXPECT_EQ(names("/files/user-{id}/{a}.{b}/{id}"), (std::vector<std::string>{"id", "a", "b"}));
  // Unnamed routes have neither operation ID nor summary.
  EXPECT_FALSE(doc["paths"]["/users/{id}"]["get"].contains("operationId"));
  EXPECT_FALSE(doc["paths"]["/users/{id}"]["get"].contains("summary"));
  EXPECT_EQ(doc["paths"]["/users/{id}"]["get"]["responses"],
            Json::parse(R"({"200":{"description":"Successful response"}})"));
  // A name shared by a PUT|PATCH pair stays unique.
  EXPECT_EQ(doc["paths"]["/users/{user}"]["put"]["operationId"], "users.update");
  // The lower-case "put" method is still accepted. The second route sharing a name gets "_patch"
  // added to its operation ID, while its summary keeps the plain name.
  EXPECT_EQ(doc["paths"]["/users/{user}"]["patch"]["operationId"], "users.update_patch");
  EXPECT_EQ(doc["paths"]["/users/{user}"]["patch"]["summary"], "users.update");
  EXPECT_FALSE(doc["paths"].contains("/any"));
  // The bearer scheme appears in components even though no route in this document has auth
  // middleware.
  EXPECT_EQ(doc["components"]["securitySchemes"]["bearerAuth"],
            Json::parse(R"({"type":"http","scheme":"bearer","bearerFormat":"JWT"})"));
}

TEST(OpenAPIDocumentTest, RequestBodiesSecurityAndServers) {
  std::string schema = Schema({{.name = "name", .type = "string", .required = true},
                               {.name = "age", .type = "integer"},
                               {.name = "tags", .type = "array"}});
  Json doc =
      Doc({{.method = "POST",
            .path = "/a",
            .middleware = {"api", "auth:sanctum"},
            .request_schema = schema},
           {.method = "GET", .path = "/a", .middleware = {"guest"}, .request_schema = schema},
           {.method = "DELETE",
            .path = "/a",
            .middleware = {"App\\Http\\Middleware\\Authenticate"},
            .request_schema = schema},
           {.method = "PUT", .path = "/a", .request_schema = "{broken"}},
          "http://localhost:8000/");
  // The trailing slash of the base URL is dropped in servers.
  EXPECT_EQ(doc["servers"], Json::parse(R"([{"url":"http://localhost:8000"}])"));
  Json post = doc["paths"]["/a"]["post"];
  // Properties appear sorted by name, array items default to strings, and only the name field is
  // listed as required.
  EXPECT_EQ(post["requestBody"],
            Json::parse(R"({"required":true,"content":{"application/json":{"schema":
      {"type":"object","properties":{"age":{"type":"integer"},"name":{"type":"string"},
       "tags":{"type":"array","items":{"type":"string"}}},"required":["name"]}}}})"));
  // Both auth:sanctum and the Authenticate middleware class produce bearer security; guest does
  // not.
  EXPECT_EQ(post["security"], Json::parse(R"([{"bearerAuth":[]}])"));
  // GET and DELETE get no request body even with a schema, and the PUT route's schema text cannot
  // be decoded, so it gets no body either.
  EXPECT_FALSE(doc["paths"]["/a"]["get"].contains("requestBody"));
  EXPECT_FALSE(doc["paths"]["/a"]["get"].contains("security"));
  EXPECT_FALSE(doc["paths"]["/a"]["delete"].contains("requestBody"));
  EXPECT_TRUE(doc["paths"]["/a"]["delete"].contains("security"));
  EXPECT_FALSE(doc["paths"]["/a"]["put"].contains("requestBody"));
}

TEST(OpenAPIDocumentTest, FieldTypes) {
  struct Case {
    const char* type;
    const char* schema;
  };
  // Format-bearing types become strings with a format. File and any unknown type fall back to a
  // plain string.
  const Case cases[] = {
      {"url", R"({"type":"string","format":"uri"})"},
      {"date", R"({"type":"string","format":"date"})"},
      {"uuid", R"({"type":"string","format":"uuid"})"},
      {"email", R"({"type":"string","format":"email"})"},
      {"array", R"({"type":"array","items":{"type":"string"}})"},
      {"object", R"({"type":"object"})"},
      {"boolean", R"({"type":"boolean"})"},
      {"integer", R"({"type":"integer"})"},
      {"numeric", R"({"type":"number"})"},
      {"string", R"({"type":"string"})"},
      {"file", R"({"type":"string"})"},
      {"anything", R"({"type":"string"})"},
  };
  for (const Case& c : cases) {
    Json doc = Doc({{.method = "POST",
                     .path = "/x",
                     .request_schema = Schema({{.name = "f", .type = c.type}})}});
    EXPECT_EQ(doc["paths"]["/x"]["post"]["requestBody"]["content"]["application/json"]["schema"]
                 ["properties"]["f"],
              Json::parse(c.schema))
        << c.type;
  }
  // A field named twice keeps its last definition and is required once.
  Json doc =
      Doc({{.method = "POST",
            .path = "/x",
            .request_schema = Schema({{.name = "a", .type = "string", .required = true},
                                      {.name = "b", .type = "string", .required = true},
                                      {.name = "a", .type = "integer", .required = true}})}});
  Json body = doc["paths"]["/x"]["post"]["requestBody"]["content"]["application/json"]["schema"];
  EXPECT_EQ(body["properties"]["a"]["type"], "integer");
  // Field a's first definition is the required string, yet the result is integer and the required
  // list puts a after b. This matches the position of a's last definition.
  EXPECT_EQ(body["required"], Json::parse(R"(["b","a"])"));
}

TEST(OpenAPIDocumentTest, WritesIndentedJsonWithHtmlCharactersEscaped) {
  std::string text = ToJSON(Build({.name = "A&B <api>"}, {}));
  EXPECT_NE(text.find("\n  \"info\": {\n    \"title\": \"A\\u0026B \\u003capi\\u003e\""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("&"), std::string::npos);
}

// A fake dialog provider. SaveFile records its title, default name and each filter in asked, then
// returns answer; an empty answer acts as a cancelled dialog.
class SaveDialog final : public Dialogs {
 public:
  Result<std::string> SelectFolder(const std::string&) override { return std::string(); }
  Result<std::string> OpenFile(const std::string&, const std::vector<FileFilter>&) override {
    return std::string();
  }
  Result<std::string> SaveFile(const std::string& title, const std::string& default_name,
                               const std::vector<FileFilter>& filters) override {
    asked = title + " | " + default_name;
    for (const FileFilter& f : filters) asked += " | " + f.name + " " + f.pattern;
    return answer;
  }
  std::string answer;
  std::string asked;
};

class OpenAPIServiceTest : public testing::MigratedDatabase {
 protected:
  void SetUp() override {
    MigratedDatabase::SetUp();
    projects_ = std::make_unique<SqlProjectRepository>(db());
    endpoints_ = std::make_unique<SqlEndpointRepository>(db());
    // The lambda reads dialogs_ on each call, so a test can set dialogs_ to null after setup.
    service_ = std::make_unique<Service>(*projects_, *endpoints_, [this] { return dialogs_; });
    // After registration, every call goes through the dispatcher by name, with JSON arguments.
    Register(*service_, dispatcher_);
    auto project =
        projects_->Save({.name = "My Shop Api", .path = dir_ / "shop", .framework = "laravel"});
    ASSERT_TRUE(project);
    id_ = project->id;
    std::vector<Endpoint> endpoints{{.method = "GET", .path = "/api/users", .name = "users.index"}};
    // The saved project starts with one GET endpoint, which the tests then export.
    ASSERT_TRUE(endpoints_->Replace(id_, endpoints));
  }
  Result<Json> Call(const std::string& name, Json args) { return dispatcher_.Call(name, args); }

  std::unique_ptr<SqlProjectRepository> projects_;
  std::unique_ptr<SqlEndpointRepository> endpoints_;
  std::unique_ptr<Service> service_;
  Dispatcher dispatcher_;
  SaveDialog dialog_;
  Dialogs* dialogs_ = &dialog_;
  std::string id_;
};

TEST_F(OpenAPIServiceTest, ExportsTextAndHandlesMissingInput) {
  auto text = Call("ExportOpenAPI", {id_});
  ASSERT_TRUE(text);
  Json doc = Json::parse(text->get<std::string>());
  EXPECT_EQ(doc["info"]["title"], "My Shop Api");
  EXPECT_TRUE(doc["paths"].contains("/api/users"));
  EXPECT_FALSE(doc.contains("servers"));  // no base URL

  // An empty id is an error, while an unknown id succeeds with an empty string.
  auto missing = Call("ExportOpenAPI", {""});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "project id required");
  EXPECT_EQ(Call("ExportOpenAPI", {"unknown"}).value(), "");

  // A project without endpoints is still a valid, empty document.
  ASSERT_TRUE(endpoints_->DeleteByProject(id_));
  Json empty = Json::parse(Call("ExportOpenAPI", {id_})->get<std::string>());
  EXPECT_EQ(empty["paths"], Json::object());
}

TEST_F(OpenAPIServiceTest, SavesThroughTheDialogReplacingTheFileWhole) {
  std::string target = dir_ / "spec.json";
  // The target is prefilled with 100000 bytes with mode 0600. This shows that the save leaves no
  // stale tail and does not keep the old permissions.
  testing::WriteFile(target, std::string(100000, 'x'));  // an older, longer file
  ::chmod(target.c_str(), 0600);
  dialog_.answer = target;
  auto saved = Call("SaveOpenAPIToFile", {id_});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, target);
  // The default file name comes from the project name, lower-cased with its spaces replaced by
  // hyphens: "My Shop Api" becomes "my-shop-api-openapi.json".
  EXPECT_EQ(dialog_.asked, "Save OpenAPI spec | my-shop-api-openapi.json | JSON files *.json");
  EXPECT_EQ(testing::ReadFile(target), Call("ExportOpenAPI", {id_})->get<std::string>());
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mode checks out as 0644, not the earlier 0600.
  EXPECT_EQ(info.st_mode & 0777, 0644);
  // Nothing but the target is left in the folder.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    // Counts every entry whose name starts with "spec.json", so any leftover side file next to the
    // target would raise the count above one.
    files += entry.path().filename().string().starts_with("spec.json") ? 1 : 0;
  }
  EXPECT_EQ(files, 1);

  dialog_.answer = "";  // cancelled
  // A cancelled dialog succeeds with an empty string instead of a path.
  EXPECT_EQ(Call("SaveOpenAPIToFile", {id_}).value(), "");

  dialog_.answer = dir_ / "no/such/folder/spec.json";
  auto failed = Call("SaveOpenAPIToFile", {id_});
  ASSERT_FALSE(failed);
  // A folder that does not exist yields an error that carries the system's message.
  EXPECT_NE(failed.error().message.find("No such file or directory"), std::string::npos)
      << failed.error().message;

  // Unlike ExportOpenAPI, saving fails for an unknown project, and it also fails when no dialog
  // provider is available.
  EXPECT_FALSE(Call("SaveOpenAPIToFile", {"unknown"}));
  dialogs_ = nullptr;
  EXPECT_FALSE(Call("SaveOpenAPIToFile", {id_}));
}

}  // namespace
}  // namespace norvale::openapi
