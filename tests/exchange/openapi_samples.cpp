// Writes OpenAPI exports for the external validators to check:
//   openapi_samples <folder>
// fixture.json: the real Laravel fixture application as scanned;
// all-types.json: a project using every field type the schema inference
// produces, and the path forms that need mending.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "core/filter.hpp"
#include "core/request_schema.hpp"
#include "drivers/laravel/driver.hpp"
#include "exchange/openapi/document.hpp"

using namespace norvale;

namespace {

bool Write(const std::string& path, const std::string& text) {
  // Binary mode writes the text unchanged, and trunc replaces any earlier file whole.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream state after the write is false if opening or writing failed.
  return static_cast<bool>(out);
}

// The stored order: by path, then method.
void SortAsStored(std::vector<Endpoint>& endpoints) {
  // The comparison is lexicographic on path, then method, and stable_sort keeps equal pairs in
  // their input order. For "/api/things/{thing}", PATCH comes before PUT because "PATCH" sorts
  // before "PUT".
  std::stable_sort(endpoints.begin(), endpoints.end(), [](const Endpoint& a, const Endpoint& b) {
    return std::tie(a.path, a.method) < std::tie(b.path, b.method);
  });
}

std::vector<Endpoint> EveryFieldType() {
  // Adds one required field for each type name listed, then a nested field, a wildcard field, and
  // a second f_email to exercise a repeated name.
  std::vector<InferredField> fields;
  for (const char* type : {"email", "uuid", "url", "integer", "numeric", "boolean", "array", "date",
                           "file", "object", "string"}) {
    fields.push_back({.name = std::string("f_") + type, .type = type, .required = true});
  }
  fields.push_back({.name = "address.city", .type = "string"});
  fields.push_back({.name = "items.*.id", .type = "integer", .required = true});
  fields.push_back({.name = "f_email", .type = "email", .required = true});  // named twice
  // The three write routes share this one encoded schema, which is marked as a high-confidence
  // form request.
  std::string schema = EncodeRequestSchema({"form_request", "high", fields});
  std::vector<Endpoint> endpoints{
      {.method = "POST",
       .path = "/api/things",
       .name = "things.store",
       .middleware = {"api", "auth:sanctum"},
       .request_schema = schema},
      {.method = "PUT",
       .path = "/api/things/{thing}",
       .name = "things.update",
       .request_schema = schema},
      {.method = "PATCH",
       .path = "/api/things/{thing}",
       .name = "things.update",
       .request_schema = schema},
      {.method = "GET", .path = "/api/things/{thing}/parts/{part?}", .name = "parts.show"},
      {.method = "GET", .path = "/api/files/user-{id}/{name}.{ext}", .name = "files.show"},
      {.method = "DELETE", .path = "/api/legacy/:id", .request_schema = schema},
      {.method = "GET", .path = "/", .name = "home"},
  };
  // Sorting matches the stored order, so this export is laid out like one built from saved
  // endpoints.
  SortAsStored(endpoints);
  return endpoints;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 is for a usage error and 1 for a scan or write failure.
  if (argc != 2) {
    std::fprintf(stderr, "usage: openapi_samples <folder>\n");
    return 2;
  }
  std::string folder = argv[1];
  std::string fixture = std::string(NORVALE_SOURCE_DIR) + "/tests/fixtures/laravel-app";
  laravel::Driver driver;
  auto scanned = driver.Scan(Context::Background(), fixture);
  if (!scanned) {
    std::fprintf(stderr, "scan fixture: %s\n", scanned.error().message.c_str());
    return 1;
  }
  // The endpoints are taken from ApplyFilter's result and sorted below in the same stored order as
  // the sample project.
  std::vector<Endpoint> endpoints = ApplyFilter(*scanned, "all", "").endpoints;
  SortAsStored(endpoints);
  Project app{.name = "Fixture App"};
  // Only the fixture project has a base URL, so only fixture.json gets a servers entry.
  app.base_url = "http://127.0.0.1:8000";
  Project types{.name = "Every Type"};
  // The || operator stops at the first failure, so all-types.json is not attempted if fixture.json
  // cannot be written.
  if (!Write(folder + "/fixture.json", openapi::ToJSON(openapi::Build(app, endpoints))) ||
      !Write(folder + "/all-types.json",
             openapi::ToJSON(openapi::Build(types, EveryFieldType())))) {
    std::fprintf(stderr, "cannot write into %s\n", folder.c_str());
    return 1;
  }
  std::printf("%zu fixture routes exported\n", endpoints.size());
  return 0;
}
