/*
 * Builds fake JSON response bodies. GenerateBody decides between a listing envelope and a
 * single-record envelope from the method and route. Each record comes from BuildFakeRecord, which
 * gives every schema field name a value from FakeValueForFieldName and then writes the coerced
 * path parameters over them. EndpointSchemaFieldNames supplies those names from the endpoint's
 * stored request schema. All randomness goes through one lazily seeded engine per thread, so calls
 * share no state across threads.
 */
#include "mock/generator.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <random>

#include "core/request_schema.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace norvale::mock {
namespace {

constexpr std::array<std::string_view, 6> kGivenNames = {"alice", "bob",  "carol",
                                                         "david", "emma", "frank"};
constexpr std::array<std::string_view, 5> kFullNames = {
    "Alice Johnson", "Bob Smith", "Carol Williams", "David Brown", "Emma Davis"};
constexpr std::string_view kFirstName = "Jane";
constexpr std::string_view kLastName = "Doe";
constexpr std::string_view kFiller = "Lorem ipsum dolor sit amet, consectetur adipiscing elit.";
// Reserved for documentation examples (RFC 2606), so generated addresses
// and links never reach a real party.
constexpr std::string_view kExampleDomain = "example.com";

// Each request thread draws from its own generator: no lock on the hot
// path, and every one is seeded from the system's entropy.
std::mt19937_64& Random() {
  // The lambda runs once per thread, on that thread's first call, so seeding cost is paid only
  // then.
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  return engine;
}

// Uniform in [0, n).
int64_t RandomBelow(int64_t n) {
  // Callers must pass n of at least 1; here n is a list size, an alphabet size or a fixed bound.
  // For example, RandomBelow(9999) + 1 yields an id from 1 to 9999.
  return std::uniform_int_distribution<int64_t>(0, n - 1)(Random());
}

template <size_t N>
std::string_view Pick(const std::array<std::string_view, N>& list) {
  // N is the array's compile-time size, so the index always falls within the list.
  return list[static_cast<size_t>(RandomBelow(N))];
}

std::string RandomChars(std::string_view alphabet, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    out += alphabet[static_cast<size_t>(RandomBelow(static_cast<int64_t>(alphabet.size())))];
  }
  return out;
}

// Hex digits only: no version or variant bits, it only has to look like one.
std::string RandomFakeUuid() {
  constexpr std::string_view kHex = "0123456789abcdef";
  return RandomChars(kHex, 8) + "-" + RandomChars(kHex, 4) + "-" + RandomChars(kHex, 4) + "-" +
         RandomChars(kHex, 4) + "-" + RandomChars(kHex, 12);
}

std::string CurrentIsoTimestamp() {
  auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  return FormatRfc3339(now);
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// With no schema fields, a record still gets an id and a creation time. Path parameters are
// written last and override a same-named field: for a route "/users/{id}" requested as
// "/users/42", every record gets "id": 42.
Json BuildFakeRecord(const std::vector<std::string>& field_names, const PathParams& params) {
  Json record = Json::object();
  if (field_names.empty()) {
    record["id"] = RandomBelow(9999) + 1;
    record["created_at"] = CurrentIsoTimestamp();
  }
  for (const std::string& name : field_names) record[name] = FakeValueForFieldName(name);
  for (const auto& [name, value] : params) record[name] = CoercePathParamValue(value);
  return record;
}

}  // namespace

Json FakeValueForFieldName(std::string_view field_name) {
  const std::string name = ToLower(field_name);
  auto contains = [&](std::string_view part) { return Contains(name, part); };
  // The id rule runs first, so it wins over later rules. "email_id" gets a number, not an address,
  // and a name ending in "uuid" also ends in "id" and so gets the UUID-shaped text.
  if (name.ends_with("id")) {
    if (contains("uuid")) return RandomFakeUuid();
    return RandomBelow(9999) + 1;
  }
  if (contains("email")) return std::string(Pick(kGivenNames)) + "@" + std::string(kExampleDomain);
  if (contains("username") || name == "user_name") return Pick(kGivenNames);
  // The first_name, last_name and username rules sit before the generic "name" rule, which would
  // otherwise catch them.
  if (contains("first_name")) return kFirstName;
  if (contains("last_name")) return kLastName;
  if (contains("name")) return Pick(kFullNames);
  if (contains("phone")) return "+1 555-0100";
  if (contains("address")) return "742 Evergreen Terrace";
  if (contains("city")) return "Springfield";
  if (contains("country")) return "US";
  if (contains("url") || contains("link")) return "https://" + std::string(kExampleDomain);
  if (contains("avatar") || contains("image") || contains("photo")) {
    return "https://" + std::string(kExampleDomain) + "/avatar.png";
  }
  if (name.starts_with("is_") || name.starts_with("has_") || name.starts_with("can_")) return false;
  if (contains("password")) return nullptr;
  if (name.ends_with("_at") || name == "date" || contains("_date")) return CurrentIsoTimestamp();
  if (contains("count") || contains("amount") || contains("total")) return RandomBelow(1000);
  // The price is a whole number of cents divided by 100, so it ranges from 0.00 to 99.99.
  if (contains("price") || contains("cost")) return static_cast<double>(RandomBelow(10000)) / 100;
  if (contains("description") || contains("bio") || contains("notes")) return kFiller;
  if (contains("role")) return "user";
  if (contains("status")) return "active";
  if (contains("token")) {
    return "tok_" +
           RandomChars("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 24);
  }
  return "";
}

Json CoercePathParamValue(const std::string& value) {
  // Empty input stays an empty string rather than becoming 0.
  if (value.empty()) return value;
  for (char c : value) {
    // Any non-digit, including a leading '-' or '+', keeps the value as text, so "-5" stays "-5".
    if (c < '0' || c > '9') return value;
  }
  int64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Digit strings too large for int64, such as twenty nines, fail with result_out_of_range and
  // stay text.
  if (error != std::errc() || end != value.data() + value.size()) return value;
  return number;
}

bool PathLooksLikeListEndpoint(std::string_view method, std::string_view path_template) {
  if (ToUpper(method) != "GET") return false;
  std::string_view path = path_template;
  // The trailing slash is trimmed, so "/users/" is judged by "users".
  if (path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A placeholder in the last segment marks a single resource: "/users/{id}" is not a listing.
  // Only the final letter is tested, so "/status" counts as one.
  if (Contains(last, "{")) return false;
  return last.ends_with('s') || last == "list" || last == "index";
}

std::string GenerateBody(std::string_view method, std::string_view path_template,
                         const std::vector<std::string>& field_names, const PathParams& params) {
  Json body;
  if (PathLooksLikeListEndpoint(method, path_template)) {
    Json records = Json::array();
    // Each record is built separately, so random values differ between the three, while the path
    // parameters repeat in each.
    for (int i = 0; i < 3; ++i) records.push_back(BuildFakeRecord(field_names, params));
    body = {{"data", std::move(records)}, {"meta", {{"page", 1}, {"per_page", 3}, {"total", 3}}}};
  } else {
    body = {{"data", BuildFakeRecord(field_names, params)}, {"message", "OK"}};
  }
  // Path parameters come from the request line and may hold any bytes.
  return body.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::vector<std::string> EndpointSchemaFieldNames(const Endpoint& endpoint) {
  std::vector<std::string> names;
  if (endpoint.request_schema.empty()) return names;
  // An unreadable schema gives no field names, not an error, and the record then falls back to id
  // and created_at.
  Result<RequestSchema> schema = DecodeRequestSchema(endpoint.request_schema);
  if (!schema) return names;
  for (const InferredField& field : schema->fields) {
    if (!field.name.empty()) names.push_back(field.name);
  }
  return names;
}

}  // namespace norvale::mock
