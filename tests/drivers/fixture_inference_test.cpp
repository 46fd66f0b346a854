// Request bodies of the real Laravel fixture application: the scan lists its
// routes with PHP and reads each route's rules. Kept in a binary of its own:
// the first test scans before anything else has drawn from the process's
// example generator, as the first scan after start does.
#include <gtest/gtest.h>

#include <map>

#include "core/request_schema.hpp"
#include "drivers/laravel/driver.hpp"
#include "drivers/laravel/schema_inference.hpp"
#include "support/php_fixture_server.hpp"

#include <httplib.h>

namespace norvale::laravel {
namespace {

// NORVALE_SOURCE_DIR is a build-time macro, so the fixture is found whatever the working directory
// is.
const std::string kFixture = std::string(NORVALE_SOURCE_DIR) + "/tests/fixtures/laravel-app";

// A field without its example, so expectations don't depend on random values. The defaulted ==
// compares name, type and required.
struct FieldShape {
  std::string name;
  std::string type;
  bool required;

  bool operator==(const FieldShape&) const = default;
};

// gtest uses this to print a FieldShape in failure messages. For example, {"email","email",true}
// prints as "email:email*", where the star marks a required field.
void PrintTo(const FieldShape& f, std::ostream* os) {
  *os << f.name << ":" << f.type << (f.required ? "*" : "");
}

// source says where the rules were found ("form_request" or "inline_validation"). fields lists
// them in schema order, because vector equality depends on order.
struct Expected {
  std::string source;
  std::vector<FieldShape> fields;
};

// Every route of the fixture with validation rules, by method and path.
const std::map<std::string, Expected> kExpected = {
    {"POST /api/auth/login",
     {"form_request", {{"email", "email", true}, {"password", "string", true}}}},
    {"POST /api/users",
     {"form_request",
      {{"name", "string", true},
       {"email", "email", true},
       {"password", "string", true},
       {"password_confirmation", "string", true},
       {"age", "integer", false},
       {"website", "url", false},
       {"is_active", "boolean", false},
       {"roles", "array", true},
       {"roles.*", "string", false},
       {"address.city", "string", true},
       {"address.zip", "string", false}}}},
    {"PUT /api/users/{user}",
     {"form_request",
      {{"name", "string", false}, {"email", "email", false}, {"external_id", "uuid", false}}}},
    {"PATCH /api/users/{user}",
     {"form_request",
      {{"name", "string", false}, {"email", "email", false}, {"external_id", "uuid", false}}}},
    {"POST /api/posts",
     {"inline_validation",
      {{"title", "string", true},
       {"body", "string", true},
       {"published", "boolean", false},
       {"tags", "array", false},
       {"tags.*", "string", false},
       {"published_at", "date", false}}}},
    {"POST /api/products",
     {"form_request",
      {{"weight", "numeric", false},
       {"sku", "string", true},
       {"name", "string", true},
       {"category", "string", true},
       {"rating", "integer", false},
       {"barcode", "string", true},
       {"pin", "string", false},
       {"release", "date", true},
       {"launch_ip", "string", false},
       {"website", "url", false},
       {"ref", "uuid", true},
       {"contact", "email", true},
       {"metadata", "object", false},
       {"terms", "string", false},
       {"featured", "boolean", false},
       {"code", "string", true},
       {"tags", "array", true},
       {"tags.*", "string", false},
       {"variants", "array", false},
       {"variants.*.size", "string", true},
       {"variants.*.qty", "integer", true},
       {"price", "numeric", true},
       {"secret", "string", true},
       {"secret_confirmation", "string", true},
       {"name_copy", "string", false},
       {"alias", "string", false},
       {"stock", "integer", true}}}},
    {"PATCH /api/products/{product}",
     {"inline_validation",
      {{"status", "string", true}, {"stock", "integer", false}, {"launch", "date", false}}}},
    {"POST /api/orders",
     {"inline_validation",
      {{"product_id", "integer", true},
       {"quantity", "integer", true},
       {"coupon", "string", false},
       {"shipping.address", "string", true},
       {"shipping.express", "boolean", false}}}},
};

// Copies each field's name, type and required flag in order and drops the example.
std::vector<FieldShape> Shapes(const RequestSchema& schema) {
  std::vector<FieldShape> out;
  for (const InferredField& f : schema.fields) out.push_back({f.name, f.type, f.required});
  return out;
}

// Each call uses a new Driver. On failure the helper records the error message and returns an
// empty vector, so callers then fail on emptiness or size instead of crashing.
std::vector<Endpoint> Scan() {
  Driver driver;
  Result<std::vector<Endpoint>> endpoints = driver.Scan(Context::Background(), kFixture);
  EXPECT_TRUE(endpoints) << endpoints.error().message;
  return endpoints.value_or(std::vector<Endpoint>{});
}

// There are three stages. The first scan is compared with kExpected, and the same routes are then
// re-inferred with a fresh seed-0 generator and compared. Finally a scan after a regeneration must
// keep every field shape but change some example.
TEST(FixtureInferenceTest, ScanInfersEveryRuleSetAndFirstScanUsesSeedZero) {
  std::vector<Endpoint> first = Scan();
  ASSERT_FALSE(first.empty());

  size_t with_schema = 0;
  for (const Endpoint& e : first) {
    // Adds the route key and handler to every failure raised in this iteration.
    SCOPED_TRACE(e.MethodPathKey() + " " + e.handler);
    auto want = kExpected.find(e.MethodPathKey());
    if (want == kExpected.end()) {
      // A scanned route that is not in the table must carry no schema at all.
      EXPECT_EQ(e.request_schema, "");
      continue;
    }
    ++with_schema;
    Result<RequestSchema> schema = DecodeRequestSchema(e.request_schema);
    ASSERT_TRUE(schema) << e.request_schema;
    EXPECT_EQ(schema->source, want->second.source);
    EXPECT_EQ(Shapes(*schema), want->second.fields);
  }
  // This count proves that every route in the table was found, not just that the routes found were
  // matching.
  EXPECT_EQ(with_schema, kExpected.size());

  // The process generator starts at seed 0: the same examples as a fresh
  // generator seeded with 0 gives the same routes, on every start.
  std::vector<Endpoint> replay = first;
  // Clearing the schemas makes InferRequestSchemas fill each one again instead of keeping the
  // first scan's.
  for (Endpoint& e : replay) e.request_schema.clear();
  SourceCache sources(kFixture);
  SharedFaker seed_zero(0);
  InferRequestSchemas(sources, seed_zero, replay);
  for (size_t i = 0; i < first.size(); ++i) {
    // The encoded schema strings are compared, so every example must match exactly, not just the
    // field shapes.
    EXPECT_EQ(first[i].request_schema, replay[i].request_schema) << first[i].MethodPathKey();
  }

  // A regeneration reseeds the shared generator from the clock: the next
  // scan keeps every field and draws other examples.
  (void)Driver().GenerateValue("name", "string", {});
  std::vector<Endpoint> second = Scan();
  ASSERT_EQ(second.size(), first.size());
  bool any_example_differs = false;
  for (size_t i = 0; i < first.size(); ++i) {
    // Routes are paired by index, so both scans must list them in the same order; routes without a
    // schema are skipped.
    if (first[i].request_schema.empty()) continue;
    RequestSchema a = *DecodeRequestSchema(first[i].request_schema);
    RequestSchema b = *DecodeRequestSchema(second[i].request_schema);
    EXPECT_EQ(Shapes(a), Shapes(b));
    // RequestSchema's != covers examples too, so one differing example anywhere is enough.
    if (a != b) any_example_differs = true;
  }
  EXPECT_TRUE(any_example_differs);
}

// The endpoints carry only a handler, so inference goes from the handler string to the controller
// method even though no route points there. checkout's rules come from a form request and
// addItems' from inline validation. The fields nest up to items.*.options.gift_wrap.
TEST(FixtureInferenceTest, WildcardAndDeepFieldsOfUnroutedCartController) {
  Endpoint checkout;
  checkout.handler = "App\\Http\\Controllers\\Api\\CartController@checkout";
  Endpoint add_items;
  add_items.handler = "App\\Http\\Controllers\\Api\\CartController@addItems";
  std::vector<Endpoint> endpoints = {checkout, add_items};
  SourceCache sources(kFixture);
  SharedFaker faker(0);
  InferRequestSchemas(sources, faker, endpoints);

  Result<RequestSchema> form = DecodeRequestSchema(endpoints[0].request_schema);
  ASSERT_TRUE(form) << endpoints[0].request_schema;
  EXPECT_EQ(form->source, "form_request");
  EXPECT_EQ(Shapes(*form), (std::vector<FieldShape>{{"items", "array", true},
                                                    {"items.*.id", "integer", true},
                                                    {"items.*.price", "numeric", true},
                                                    {"billing.email", "email", true},
                                                    {"billing.address.city", "string", true},
                                                    {"delivery_date", "date", false},
                                                    {"reference", "uuid", false},
                                                    {"terms", "string", false}}));
  Result<RequestSchema> inline_rules = DecodeRequestSchema(endpoints[1].request_schema);
  ASSERT_TRUE(inline_rules) << endpoints[1].request_schema;
  EXPECT_EQ(inline_rules->source, "inline_validation");
  EXPECT_EQ(Shapes(*inline_rules),
            (std::vector<FieldShape>{{"items", "array", true},
                                     {"items.*.id", "integer", true},
                                     {"items.*.quantity", "integer", true},
                                     {"items.*.options.gift_wrap", "boolean", false}}));
  // items.*.id holds "id": an integer example in 1..9999.
  int64_t id = inline_rules->fields[1].example.get<int64_t>();
  EXPECT_GE(id, 1);
  EXPECT_LE(id, 9999);
}

// The body a client sends for the fields: dotted names nest ("a.b" inside
// "a"); names with "*" are carried by their array's example.
Json BodyOf(const RequestSchema& schema) {
  Json body = Json::object();
  for (const InferredField& f : schema.fields) {
    // Wildcard fields and fields without an example, such as files, add no key. For example,
    // "roles.*" adds nothing, and "roles" puts its array example in place.
    if (f.name.find('*') != std::string::npos || f.example.is_null()) continue;
    Json* node = &body;
    size_t start = 0;
    while (true) {
      // "address.city" yields the key "address" and then "city"; for the last segment, substr with
      // npos takes the rest of the name.
      size_t dot = f.name.find('.', start);
      std::string key = f.name.substr(start, dot == std::string::npos ? dot : dot - start);
      if (dot == std::string::npos) {
        // A leaf never replaces an object built by deeper fields. If "address.city" came first, a
        // later "address" leaves {"city":…} in place, while a scalar already there is overwritten.
        if (!node->contains(key) || !(*node)[key].is_object()) (*node)[key] = f.example;
        break;
      }
      // operator[] inserts null for a missing key, which is then made an object. A scalar already
      // at the key is replaced, so deeper fields win over a parent's scalar.
      Json& next = (*node)[key];
      if (!next.is_object()) next = Json::object();
      node = &next;
      start = dot + 1;
    }
  }
  return body;
}

// Starts the fixture app under php -S and logs in with its demo account to get a bearer token.
// Then sends one JSON body built from the examples to each POST, PUT or PATCH route that has a
// schema. Each response must be neither 422 nor 500 or above.
TEST(FixtureInferenceTest, TheApplicationAcceptsTheGeneratedExamples) {
  std::unique_ptr<testing::PhpFixtureServer> server = testing::PhpFixtureServer::Start(kFixture);
  ASSERT_NE(server, nullptr) << "php -S did not start";
  httplib::Client client(server->base_url());
  client.set_read_timeout(30, 0);
  auto login = client.Post("/api/auth/login",
                           R"({"email":"demo@example.test","password":"fixture-password"})",
                           "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  // The bearer token is read from data.token of the login response.
  std::string token = Json::parse(login->body)["data"]["token"];

  std::vector<Endpoint> endpoints = Scan();
  int sent = 0;
  int accepted = 0;
  for (const Endpoint& e : endpoints) {
    if (e.request_schema.empty() ||
        (e.method != "POST" && e.method != "PUT" && e.method != "PATCH")) {
      continue;
    }
    // The login's examples are not the demo account: a 401, no rule at fault.
    if (e.path == "/api/auth/login") continue;
    RequestSchema schema = *DecodeRequestSchema(e.request_schema);
    std::string path = e.path;
    // Route parameters name the fixture's existing records (user 1).
    for (size_t open; (open = path.find('{')) != std::string::npos;) {
      path.replace(open, path.find('}', open) - open + 1, "1");
    }
    httplib::Headers headers = {{"Authorization", "Bearer " + token},
                                {"Accept", "application/json"}};
    std::string body = BodyOf(schema).dump();
    auto res = e.method == "POST"  ? client.Post(path, headers, body, "application/json")
               : e.method == "PUT" ? client.Put(path, headers, body, "application/json")
                                   : client.Patch(path, headers, body, "application/json");
    ASSERT_TRUE(res) << e.MethodPathKey();
    ++sent;
    // accepted counts every non-422 status, other 4xx included, for the printed summary.
    if (res->status != 422) ++accepted;
    EXPECT_NE(res->status, 422) << e.MethodPathKey() << " " << body << "\n" << res->body;
    EXPECT_LT(res->status, 500) << e.MethodPathKey() << " " << res->body;
  }
  // The table has eight mutating routes; skipping login leaves 7.
  EXPECT_GE(sent, 7);
  std::printf("generated examples accepted: %d of %d\n", accepted, sent);
}

}  // namespace
}  // namespace norvale::laravel
