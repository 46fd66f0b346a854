/*
 * Tests example request-body generation through the dispatcher's operations table. Each test
 * builds a fresh App under a temporary config home and registers its operations. It then stores a
 * project with two endpoints, one carrying an encoded request schema and one without. Finally it
 * calls RegenerateExampleBody with an endpoint ID, or RegenerateBodyValues with an edited body.
 * The expected strings fix the output format: two-space indented JSON with keys in field order,
 * generated values for a laravel project, and zero values for any other framework or when no
 * project is given.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "core/request_schema.hpp"
#include "scanning/service.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

class AppExamplesTest : public ::testing::Test {
 protected:
  // ASSERT inside SetUp ends the test early when App::New fails, leaving app_ null.
  void SetUp() override {
    auto app = App::New();
    ASSERT_TRUE(app) << app.error().message;
    app_ = std::move(*app);
    // RegisterOperations is handed *app_, so it can only run after the move has filled app_.
    RegisterOperations(*app_, dispatcher_);
  }
  void TearDown() override {
    // The null check covers the case where SetUp's assertion stopped before app_ was set.
    if (app_) app_->Shutdown();
  }

  // A project of `framework` with one endpoint carrying `schema` and one
  // without; returns their stored IDs.
  std::pair<std::string, std::string> AddProject(const std::string& framework,
                                                 const std::string& schema) {
    ProjectInput input;
    input.name = framework;
    // Each framework gets its own subfolder of the temp directory, so projects of different
    // frameworks never share a path.
    input.path = dir_ / framework;
    input.framework = framework;
    Result<Project> project = app_->projects().Save(input);
    EXPECT_TRUE(project) << project.error().message;
    std::vector<Endpoint> endpoints(2);
    endpoints[0].method = "POST";
    endpoints[0].path = "/api/users";
    endpoints[0].request_schema = schema;
    endpoints[1].method = "GET";
    endpoints[1].path = "/api/users";
    Status replaced = app_->endpoints().Replace(project->id, endpoints);
    EXPECT_TRUE(replaced) << replaced.error().message;
    // The IDs are read from the vector after Replace, which relies on Replace writing each
    // endpoint's id back into the passed elements.
    return {endpoints[0].id, endpoints[1].id};
  }

  Result<Json> Call(const char* op, Json args) { return dispatcher_.Call(op, args); }

  TempDir dir_;
  // Declared after dir_ so the directory exists before XDG_CONFIG_HOME points at it. Members are
  // destroyed in reverse order, so the variable is restored before the directory goes away.
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path()};
  std::unique_ptr<App> app_;
  Dispatcher dispatcher_;
};

// The schema deliberately repeats "email": the first is a required email with a sample, the last
// is an optional string with sample "x". The file field "avatar" has a null sample.
const std::string kSchema =
    EncodeRequestSchema({"form_request",
                         "high",
                         {{"email", "email", true, {"required", "email"}, "old@example.com"},
                          {"count", "integer", false, {"integer"}, 3},
                          {"avatar", "file", false, {"image"}, nullptr},
                          {"email", "string", false, {}, "x"}}});

TEST_F(AppExamplesTest, LaravelProjectGetsFreshValuesInFieldOrder) {
  auto [with_schema, without] = AddProject("laravel", kSchema);
  Result<Json> body = Call("RegenerateExampleBody", Json::array({with_schema}));
  ASSERT_TRUE(body) << body.error().message;
  const std::string text = body->get<std::string>();
  // A repeated name keeps its first place and takes the last field's value.
  std::smatch m;
  // Keys must appear as email, count, avatar, with a single email entry. The file field renders as
  // null for a laravel project.
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex("\\{\n  \"email\": \"([^\"]*)\",\n  \"count\": (\\d+),\n  \"avatar\": null\n\\}")))
      << text;
  // The generated email must not be the duplicate's stored sample "x", and count stays within
  // 0..100.
  EXPECT_NE(m[1], "x");
  EXPECT_LE(std::stoi(m[2]), 100);

  // An endpoint without a schema, an empty ID and an unknown ID all produce "{}" rather than an
  // error.
  EXPECT_EQ(*Call("RegenerateExampleBody", Json::array({without})), "{}");
  EXPECT_EQ(*Call("RegenerateExampleBody", Json::array({""})), "{}");
  EXPECT_EQ(*Call("RegenerateExampleBody", Json::array({"nope#0"})), "{}");
}

TEST_F(AppExamplesTest, DottedFieldsNestAsTheFirstScanBuiltThem) {
  const std::string schema =
      EncodeRequestSchema({"form_request",
                           "high",
                           {{"items", "array", true, {"required", "array"}, Json::array()},
                            {"items.*.sku", "string", true, {"required", "in:A1,B2"}, "A1"},
                            {"address.city", "string", true, {"required", "string"}, "Oslo"},
                            {"password", "string", true, {"required", "confirmed", "min:12"}, "x"},
                            {"password_confirmation", "string", true, {"required"}, "x"}}});
  auto [with_schema, without] = AddProject("laravel", schema);
  (void)without;
  Result<Json> body = Call("RegenerateExampleBody", Json::array({with_schema}));
  ASSERT_TRUE(body) << body.error().message;
  // ordered_json keeps the keys in document order; plain Json would sort them and hide ordering
  // mistakes.
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(body->get<std::string>());
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  // Dotted names fold into their first segment: "items.*.sku" fills the existing items key and
  // "address.city" creates address in its own position.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"items", "address", "password", "password_confirmation"}));
  ASSERT_TRUE(parsed["items"].is_array() && !parsed["items"].empty()) << parsed.dump();
  // The "in:A1,B2" rule limits the generated sku to one of the listed values.
  EXPECT_TRUE(parsed["items"][0]["sku"] == "A1" || parsed["items"][0]["sku"] == "B2");
  EXPECT_TRUE(parsed["address"]["city"].is_string());
  // The "confirmed" rule makes password_confirmation mirror password, and "min:12" forces at least
  // 12 characters.
  EXPECT_EQ(parsed["password"], parsed["password_confirmation"]);
  EXPECT_GE(parsed["password"].get<std::string>().size(), 12u);
}

TEST_F(AppExamplesTest, UnknownFrameworkDrawsZeroValues) {
  // A framework other than laravel gets zero values by type: "" for email and file, 0 for integer.
  auto [with_schema, without] = AddProject("rails", kSchema);
  (void)without;
  EXPECT_EQ(*Call("RegenerateExampleBody", Json::array({with_schema})),
            "{\n  \"email\": \"\",\n  \"count\": 0,\n  \"avatar\": \"\"\n}");
}

TEST_F(AppExamplesTest, BrokenStoredSchemaIsAnError) {
  // A stored schema whose fields member is a number fails the call, unlike a missing schema, which
  // yields "{}".
  auto [with_schema, without] = AddProject("laravel", "{\"fields\": 7}");
  (void)without;
  EXPECT_FALSE(Call("RegenerateExampleBody", Json::array({with_schema})));
}

TEST_F(AppExamplesTest, RegenerateBodyValuesKeepsTheEditedKeys) {
  auto [with_schema, without] = AddProject("laravel", kSchema);
  (void)with_schema;
  (void)without;
  // AddProject returns only endpoint IDs, so the project ID is looked up; front() is the only
  // project created.
  Result<std::vector<Project>> projects = app_->scanning().ListProjects();
  ASSERT_TRUE(projects);
  // The body's key order (count, email, extra) differs from the fields order. The key "extra",
  // which has no field, keeps its JSON type and receives a fresh boolean.
  Json input = {{"projectID", projects->front().id},
                {"body", R"({"count": 5, "email": "a@b.c", "extra": true})"},
                {"fields", Json::array({{{"name", "email"}, {"type", "email"}},
                                        {{"name", "count"}, {"type", "integer"}}})}};
  Result<Json> out = Call("RegenerateBodyValues", Json::array({input}));
  ASSERT_TRUE(out) << out.error().message;
  std::string text = out->get<std::string>();
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\{\n  \"count\": \\d+,\n  \"email\": \"[a-z.]+@example\\.[a-z]+\",\n"
                       "  \"extra\": (true|false)\n\\}")))
      << text;

  // Without a project, as the request editor calls it: zero values.
  input.erase("projectID");
  EXPECT_EQ(*Call("RegenerateBodyValues", Json::array({input})),
            "{\n  \"count\": 0,\n  \"email\": \"\",\n  \"extra\": false\n}");
  // A body that is not an object is dropped, and the result is built from the fields alone in
  // their order, so "extra" disappears.
  input["body"] = "[]";
  EXPECT_EQ(*Call("RegenerateBodyValues", Json::array({input})),
            "{\n  \"email\": \"\",\n  \"count\": 0\n}");
}

}  // namespace
}  // namespace norvale
