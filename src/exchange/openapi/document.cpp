/*
 * Builds an OpenAPI 3.0.3 document from a project and its stored endpoints, then prints it as
 * JSON. Build first decides which endpoint is kept for each converted path and method. It then
 * hands unique operation IDs to the kept endpoints in endpoint order and writes one path item per
 * path. Operation fills each item from ToOASPath and PathParameters, RequestSchema and
 * IsAuthRequired. ToJSON prints the result with "<", ">" and "&" escaped. Nothing is shared
 * between calls.
 */
#include "exchange/openapi/document.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "core/request_schema.hpp"
#include "util/text.hpp"

namespace norvale::openapi {
namespace {

using Ordered = nlohmann::ordered_json;

// Members of a path item, in the order they are written.
constexpr std::array<std::string_view, 7> kMethods = {"GET",    "POST", "PUT",    "PATCH",
                                                      "DELETE", "HEAD", "OPTIONS"};

// An endpoint counts as protected when any middleware entry, lower-cased, starts with "auth" or
// contains "authenticate". For example "auth:sanctum" and "Authenticate" match, while
// "throttle:60" does not.
bool IsAuthRequired(const Endpoint& endpoint) {
  for (const std::string& entry : endpoint.middleware) {
    std::string lower = ToLower(entry);
    if (lower.starts_with("auth") || lower.find("authenticate") != std::string::npos) return true;
  }
  return false;
}

// Matching is exact and case-sensitive. Any unlisted type, "string" included, falls back to a
// plain string, and arrays always declare string items.
Ordered PropertySchema(const std::string& type) {
  if (type == "url") return Ordered{{"type", "string"}, {"format", "uri"}};
  if (type == "date") return Ordered{{"type", "string"}, {"format", "date"}};
  if (type == "uuid") return Ordered{{"type", "string"}, {"format", "uuid"}};
  if (type == "email") return Ordered{{"type", "string"}, {"format", "email"}};
  if (type == "array") return Ordered{{"type", "array"}, {"items", Ordered{{"type", "string"}}}};
  if (type == "object") return Ordered{{"type", "object"}};
  if (type == "boolean") return Ordered{{"type", "boolean"}};
  if (type == "integer") return Ordered{{"type", "integer"}};
  // Laravel's "numeric" accepts fractions.
  if (type == "numeric") return Ordered{{"type", "number"}};
  return Ordered{{"type", "string"}};
}

// Null when the schema text is empty, does not decode or has no fields.
Ordered RequestSchema(const std::string& text) {
  if (text.empty()) return nullptr;
  auto schema = DecodeRequestSchema(text);
  if (!schema || schema->fields.empty()) return nullptr;
  const auto& fields = schema->fields;
  std::map<std::string, size_t> last;  // name → index of its last definition
  // A later field of the same name overwrites the index, so each name ends at its final
  // occurrence; fields a(0), b(1), a(2) give a→2 and b→1.
  for (size_t i = 0; i < fields.size(); ++i) last[fields[i].name] = i;

  Ordered properties = Ordered::object();
  // Properties are added in the map's key order, so they come out alphabetical whatever the field
  // order.
  for (const auto& [name, index] : last) properties[name] = PropertySchema(fields[index].type);
  Ordered required = Ordered::array();
  // Only the last definition of a name can make it required, so a name appears here at most once.
  // In the example above, "a" is required only if field 2 is. The required list follows the field
  // order of those last definitions.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && last[fields[i].name] == i) required.push_back(fields[i].name);
  }
  Ordered out{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) out["required"] = std::move(required);
  return out;
}

// Summary, operationId and tags are left out when empty. Each distinct "{name}" of the converted
// path becomes a required string path parameter.
Ordered Operation(const Endpoint& endpoint, const std::string& oas_path,
                  const std::string& operation_id) {
  Ordered op = Ordered::object();
  if (!operation_id.empty()) op["operationId"] = operation_id;
  if (!endpoint.name.empty()) op["summary"] = endpoint.name;
  if (!endpoint.tags.empty()) op["tags"] = endpoint.tags;
  Ordered parameters = Ordered::array();
  for (const std::string& name : PathParameters(oas_path)) {
    parameters.push_back(Ordered{
        {"name", name}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}});
  }
  if (!parameters.empty()) op["parameters"] = std::move(parameters);
  std::string method = ToUpper(endpoint.method);
  // A body is declared only for methods other than GET, HEAD, DELETE and OPTIONS, and only when
  // RequestSchema found fields; when declared, it is always marked required.
  Ordered body = RequestSchema(endpoint.request_schema);
  if (!body.is_null() && method != "GET" && method != "HEAD" && method != "DELETE" &&
      method != "OPTIONS") {
    op["requestBody"] = Ordered{{"required", true},
                                {"content", {{"application/json", {{"schema", std::move(body)}}}}}};
  }
  op["responses"] = Ordered{{"200", {{"description", "Successful response"}}}};
  if (IsAuthRequired(endpoint)) {
    // This refers to the bearerAuth scheme that Build always declares under components.
    op["security"] = Ordered::array({Ordered{{"bearerAuth", Ordered::array()}}});
  }
  return op;
}

// A server URL ending in "/" would double the slash before every path.
std::string ServerURL(std::string url) {
  while (url.size() > 1 && url.back() == '/' && !url.ends_with("//")) url.pop_back();
  return url;
}

}  // namespace

// The path is split on "/", and only a segment that starts with ":" and has a name is rewritten.
// For example "users/:id/posts" becomes "/users/{id}/posts". A lone ":" and the empty segments of
// "//" are kept.
std::string ToOASPath(const std::string& path) {
  std::string in = path.starts_with("/") ? path : "/" + path;
  std::string out;
  size_t start = 0;
  while (true) {
    size_t end = in.find('/', start);
    std::string segment = in.substr(start, end == std::string::npos ? end : end - start);
    if (segment.starts_with(":") && segment.size() > 1) segment = "{" + segment.substr(1) + "}";
    out += segment;
    if (end == std::string::npos) break;
    out += '/';
    start = end + 1;
  }
  // "{id?}" → "{id}"
  std::string clean;
  // Each "?" directly before "}" is dropped; a "?" anywhere else stays. So ":slug?" becomes
  // "{slug?}" in the loop above and "{slug}" here.
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '?' && i + 1 < out.size() && out[i + 1] == '}') continue;
    clean += out[i];
  }
  return clean;
}

// Brace pairs are scanned left to right. An unclosed "{" ends the scan, "{}" is skipped, and a
// repeated name counts only the first time; "/{a}.{b}/{a}" gives a, b.
std::vector<std::string> PathParameters(const std::string& oas_path) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  size_t open = oas_path.find('{');
  while (open != std::string::npos) {
    size_t close = oas_path.find('}', open + 1);
    if (close == std::string::npos) break;
    std::string name = oas_path.substr(open + 1, close - open - 1);
    if (!name.empty() && seen.insert(name).second) names.push_back(name);
    open = oas_path.find('{', close + 1);
  }
  return names;
}

Document Build(const Project& project, const std::vector<Endpoint>& endpoints) {
  // Which endpoint ends up under each path and method: a later one
  // replaces an earlier one, so IDs are handed out only to those kept.
  std::map<std::string, std::map<std::string, size_t>> kept;
  // Endpoints whose upper-cased method is not one of the seven in kMethods are dropped. Paths are
  // compared after ToOASPath, so "users/:id" and "/users/{id}" land on the same key, and the later
  // index overwrites the earlier one.
  for (size_t i = 0; i < endpoints.size(); ++i) {
    std::string method = ToUpper(endpoints[i].method);
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) continue;
    kept[ToOASPath(endpoints[i].path)][method] = i;
  }
  // The survivors are exactly the indexes still stored in kept.
  std::vector<bool> survives(endpoints.size(), false);
  for (const auto& [path, methods] : kept) {
    for (const auto& [method, index] : methods) survives[index] = true;
  }
  std::vector<std::string> operation_ids(endpoints.size());
  std::set<std::string> used;
  // IDs are given in endpoint order. A name already used gets "_" and its lower-cased method, then
  // a number from 2 when that is taken too. Take kept endpoints all named "u.update" on PUT /a,
  // PATCH /a and PATCH /b: they get "u.update", "u.update_patch" and "u.update_patch2". Unnamed
  // endpoints get no operationId.
  for (size_t i = 0; i < endpoints.size(); ++i) {
    if (!survives[i] || endpoints[i].name.empty()) continue;
    std::string id = endpoints[i].name;
    if (used.contains(id)) {
      std::string base = id + "_" + ToLower(endpoints[i].method);
      id = base;
      for (int n = 2; used.contains(id); ++n) id = base + std::to_string(n);
    }
    used.insert(id);
    operation_ids[i] = id;
  }

  // Document is ordered JSON, so the top-level members are written in the order they are set
  // below.
  Document doc = Document::object();
  doc["openapi"] = "3.0.3";
  doc["info"] = Ordered{{"title", project.name}, {"version", "1.0.0"}};
  if (!project.base_url.empty()) {
    doc["servers"] = Ordered::array({Ordered{{"url", ServerURL(project.base_url)}}});
  }
  Ordered paths = Ordered::object();
  for (const auto& [path, methods] : kept) {
    Ordered item = Ordered::object();
    // Methods are visited in kMethods order, so every path item lists get, post, put and so on in
    // that order, whatever the endpoint order. Paths come out alphabetical from the map.
    for (std::string_view method : kMethods) {
      auto it = methods.find(std::string(method));
      if (it == methods.end()) continue;
      item[ToLower(method)] = Operation(endpoints[it->second], path, operation_ids[it->second]);
    }
    paths[path] = std::move(item);
  }
  doc["paths"] = std::move(paths);
  // The bearer scheme is declared even when no operation requires authentication.
  doc["components"] = Ordered{
      {"securitySchemes",
       {{"bearerAuth", {{"type", "http"}, {"scheme", "bearer"}, {"bearerFormat", "JWT"}}}}}};
  return doc;
}

std::string ToJSON(const Document& document) {
  // The dump uses two-space indent and leaves non-ASCII as UTF-8. Invalid UTF-8 is replaced with
  // U+FFFD instead of throwing.
  std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  // These characters can only occur inside JSON strings, so escaping them throughout the text
  // keeps it valid JSON with the same values.
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace norvale::openapi
