/*
 * Runs InferRequestSchemas end to end against the inference_app fixture. Each endpoint built by
 * Route carries only a handler. The function stores the inferred schema as JSON text in
 * request_schema, and the tests decode that text back with DecodeRequestSchema. kInferCases pairs
 * each handler with the expected source and field shapes; an empty source means nothing may be
 * stored. Further tests check the exact stored text and its examples, the effect of the faker
 * seed, how often the SourceCache reads files, and the failure messages of the form-request and
 * inline-validation routes.
 */
#include "drivers/laravel/schema_inference.hpp"

#include <gtest/gtest.h>

#include "drivers/laravel/form_request.hpp"
#include "drivers/laravel/inline_validation.hpp"
#include "drivers/laravel/php/parser.hpp"

namespace norvale::laravel {
namespace {

// NORVALE_TEST_DATA comes from the build as a string literal that names the test data root.
const std::string kApp = std::string(NORVALE_TEST_DATA) + "/drivers/testdata/inference_app";

// name, type, required and rules of a field; examples are checked apart.
struct FieldShape {
  std::string name;
  std::string type;
  bool required;
  std::vector<std::string> rules;

  // The defaulted equality compares all four members in declaration order, which lets EXPECT_EQ
  // compare whole vectors of shapes.
  bool operator==(const FieldShape&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print a shape in
// failure output, as name:type, a star when required, then the rules.
void PrintTo(const FieldShape& f, std::ostream* os) {
  *os << f.name << ":" << f.type << (f.required ? "*" : "") << ::testing::PrintToString(f.rules);
}

std::vector<FieldShape> Shapes(const RequestSchema& schema) {
  std::vector<FieldShape> out;
  for (const InferredField& f : schema.fields) out.push_back({f.name, f.type, f.required, f.rules});
  return out;
}

// The method and path are fixed, because inference is driven only by the handler.
Endpoint Route(std::string handler) {
  Endpoint e;
  e.method = "POST";
  e.path = "/x";
  e.handler = std::move(handler);
  return e;
}

// Returns the first field with that name, or nullptr when there is none; the pointer stays valid
// only while the schema lives.
const InferredField* FieldNamed(const RequestSchema& schema, std::string_view name) {
  for (const InferredField& f : schema.fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

struct InferCase {
  const char* name;
  std::string handler;
  std::string source;  // "" when no schema is expected
  std::vector<FieldShape> fields;
};

// Order matters here: the tests below pair the i-th case with the i-th endpoint built from this
// table.
const InferCase kInferCases[] = {
    {"form request imported from a sub-namespace",
     "App\\Http\\Controllers\\UserController@store",
     "form_request",
     {
         {"name", "string", true, {"required", "string", "max:255"}},
         {"email", "email", true, {"required", "email", "unique:users"}},
         {"password", "string", true, {"required", "string", "min:8", "confirmed"}},
         {"password_confirmation", "string", true, {"required"}},
         {"tags", "array", false, {"array"}},
         {"tags.*", "string", false, {"string"}},
         {"starts_at", "date", false, {"nullable", "date_format:Y-m-d H:i"}},
         {"avatar", "file", false, {"image", "max:2048"}},
         {"meta", "object", false, {"json"}},
         {"team_id", "integer", true, {"required_with:role", "integer"}},
         // A constant of a class that is not in the project: kept, untyped.
         {"role", "mixed", false, {}},
     }},
    {"form request found in app/Http/Requests without an import",
     "App\\Http\\Controllers\\UserController@update",
     "form_request",
     {
         {"bio", "string", false, {"sometimes", "string"}},
         {"website", "url", false, {"nullable", "url"}},
         {"external_id", "uuid", false, {"uuid"}},
         {"born_on", "date", false, {"date"}},
         {"password", "string", false, {"confirmed"}},
         {"password_confirmation", "string", false, {"string"}},
     }},
    {"base Request falls through to $request->validate",
     "App\\Http\\Controllers\\UserController@search",
     "inline_validation",
     {
         {"q", "string", true, {"required", "string", "max:100"}},
         // A "]" inside a string never ends the list.
         {"pattern", "string", false, {"nullable", "regex:/^[a-z\\]]+$/"}},
         {"page", "integer", false, {"integer", "min:1"}},
     }},
    {"Validator::make in a protected static method",
     "App\\Http\\Controllers\\UserController@restore",
     "inline_validation",
     {
         {"reason", "string", true, {"required", "string"}},
         {"notify", "boolean", false, {"boolean"}},
     }},
    {"nested and wildcard fields",
     "App\\Http\\Controllers\\Api\\OrderController@store",
     "inline_validation",
     {
         {"customer.name", "string", true, {"required", "string"}},
         {"customer.email", "email", true, {"required", "email"}},
         {"items", "array", true, {"required", "array", "min:1"}},
         {"items.*.id", "integer", true, {"required", "integer", "exists:products,id"}},
         {"items.*.quantity", "integer", true, {"required", "integer", "min:1"}},
         {"note", "string", false, {"nullable", "string", "max:500"}},
         // Rule::in is folded to the rule the validator reads.
         {"status", "string", false, {"in:new,paid"}},
         // A rule object that cannot be folded is left out of the list.
         {"coupon", "string", false, {"nullable"}},
     }},
    {"invokable controller reads __invoke",
     "App\\Http\\Controllers\\PingController",
     "inline_validation",
     {{"echo", "string", true, {"required", "string"}}}},
    {"no validation at all", "App\\Http\\Controllers\\UserController@index", "", {}},
    {"no parameters", "App\\Http\\Controllers\\UserController@destroy", "", {}},
    {"form request file missing", "App\\Http\\Controllers\\UserController@missingRequest", "", {}},
    {"unknown method", "App\\Http\\Controllers\\UserController@nothing", "", {}},
    {"closure", "Closure", "", {}},
    {"package controller outside App", "Vendor\\Package\\Http\\Controller@store", "", {}},
    {"empty handler", "", "", {}},
};

TEST(InferRequestSchemasTest, FieldsAndTypesFromRules) {
  std::vector<Endpoint> endpoints;
  for (const InferCase& c : kInferCases) endpoints.push_back(Route(c.handler));
  SourceCache sources(kApp);
  SharedFaker faker(0);
  // One call handles all endpoints with a shared cache and faker, the way a single scan would.
  InferRequestSchemas(sources, faker, endpoints);

  for (size_t i = 0; i < std::size(kInferCases); ++i) {
    const InferCase& c = kInferCases[i];
    SCOPED_TRACE(c.name);
    // An empty expected source means inference must leave request_schema as the empty string.
    if (c.source.empty()) {
      EXPECT_EQ(endpoints[i].request_schema, "");
      continue;
    }
    Result<RequestSchema> schema = DecodeRequestSchema(endpoints[i].request_schema);
    ASSERT_TRUE(schema) << schema.error().message;
    EXPECT_EQ(schema->source, c.source);
    // Form requests are expected to carry high confidence, and both inline forms medium.
    EXPECT_EQ(schema->confidence, c.source == "form_request" ? "high" : "medium");
    EXPECT_EQ(Shapes(*schema), c.fields);
  }
}

TEST(InferRequestSchemasTest, StoredJsonFormAndExamples) {
  std::vector<Endpoint> endpoints = {Route("App\\Http\\Controllers\\UserController@store")};
  SourceCache sources(kApp);
  SharedFaker faker(0);
  InferRequestSchemas(sources, faker, endpoints);
  const std::string& text = endpoints[0].request_schema;

  // Compact, keys in their fixed order, rules left out when there are none.
  EXPECT_EQ(text.rfind(R"({"source":"form_request","confidence":"high","fields":[{"name":"name",)"
                       R"("type":"string","required":true,"rules":["required","string","max:255"],)"
                       R"("example":)",
                       0),
            0u)
      << text;
  Result<RequestSchema> schema = DecodeRequestSchema(text);
  ASSERT_TRUE(schema);
  // A file has no example; the key is absent from the text.
  EXPECT_NE(
      text.find(R"("name":"avatar","type":"file","required":false,"rules":["image","max:2048"]})"),
      std::string::npos)
      << text;
  EXPECT_TRUE(FieldNamed(*schema, "avatar")->example.is_null());
  EXPECT_EQ(FieldNamed(*schema, "password")->example, "password");
  EXPECT_EQ(FieldNamed(*schema, "password_confirmation")->example, "password");
  EXPECT_TRUE(FieldNamed(*schema, "email")->example.get<std::string>().find('@') !=
              std::string::npos);
  EXPECT_TRUE(FieldNamed(*schema, "tags")->example.is_array());
  // The json rule asks for a string that holds JSON.
  EXPECT_EQ(FieldNamed(*schema, "meta")->example, "{}");
  // The generated team_id example must fall between 1 and 9999 inclusive.
  int64_t team = FieldNamed(*schema, "team_id")->example.get<int64_t>();
  EXPECT_GE(team, 1);
  EXPECT_LE(team, 9999);
}

TEST(InferRequestSchemasTest, SameSeedSameExamplesOtherSeedOthers) {
  // Each run builds its own cache and faker, so only the seed differs between runs. Seed 0 must
  // reproduce the same texts, and seed 1 must change at least one of them.
  auto run = [](uint64_t seed) {
    std::vector<Endpoint> endpoints;
    for (const InferCase& c : kInferCases) endpoints.push_back(Route(c.handler));
    SourceCache sources(kApp);
    SharedFaker faker(seed);
    InferRequestSchemas(sources, faker, endpoints);
    std::vector<std::string> out;
    for (const Endpoint& e : endpoints) out.push_back(e.request_schema);
    return out;
  };
  EXPECT_EQ(run(0), run(0));
  EXPECT_NE(run(0), run(1));
}

TEST(InferRequestSchemasTest, EachFileIsReadOncePerScan) {
  // Several routes per controller, repeated handlers, and a failing form
  // request route that falls back to inline validation in the same file.
  std::vector<Endpoint> endpoints;
  // All thirteen handlers are queued three times, so the count below holds only if repeated and
  // shared files come from the cache.
  for (int round = 0; round < 3; ++round) {
    for (const InferCase& c : kInferCases) endpoints.push_back(Route(c.handler));
  }
  SourceCache sources(kApp);
  SharedFaker faker(0);
  InferRequestSchemas(sources, faker, endpoints);
  // UserController, its two form requests, OrderController, PingController.
  EXPECT_EQ(sources.files_read(), 5);
}

TEST(InferRouteTest, FailureMessagesSteerTheChoice) {
  SourceCache sources(kApp);
  SharedFaker faker(0);
  const std::string user = "App\\Http\\Controllers\\UserController@";
  struct Case {
    std::string handler;
    std::string form_error;    // "" when the form-request route succeeds
    std::string inline_error;  // "" when the inline route succeeds
  };
  const Case cases[] = {
      {user + "store", "", "no inline validation detected"},
      {user + "search", "no FormRequest detected", ""},
      {user + "nothing", "no FormRequest detected", "no inline validation detected"},
      {user + "missingRequest", "controller file not found", "no inline validation detected"},
      {"App\\Http\\Controllers\\Missing@store", "controller file not found",
       "controller file not found"},
  };
  for (const Case& c : cases) {
    // Both routes receive the full handler plus the method split from it, and each is run on its
    // own to compare its message.
    std::string method = HandlerMethod(c.handler);
    Result<RequestSchema> form = InferFromFormRequest(sources, faker, c.handler, method);
    Result<RequestSchema> inline_rules =
        InferFromInlineValidation(sources, faker, c.handler, method);
    // An empty expected string stands for success. The missingRequest row shows that a missing
    // form request file reports "controller file not found".
    EXPECT_EQ(form ? "" : form.error().message, c.form_error) << c.handler;
    EXPECT_EQ(inline_rules ? "" : inline_rules.error().message, c.inline_error) << c.handler;
  }
}

}  // namespace
}  // namespace norvale::laravel
