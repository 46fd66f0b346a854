/*
 * Turns scanned endpoints into snapshot routes, encodes lists of them as JSON text and decodes
 * that text back, and compares two stored lists. Encoding puts keys into ordered_json in a fixed
 * order and leaves empty members out, so the same list always gives the same text, and the service
 * can hash that text to spot scans that changed nothing. Decoding treats missing or null keys as
 * defaults. ComputeDiff decodes both payloads, keys each route by method and path, and sorts the
 * routes into added, removed and changed.
 */
#include "snapshots/payload.hpp"

#include <openssl/evp.h>

#include <map>

#include "core/request_schema.hpp"
#include "util/json.hpp"

namespace norvale::snapshots {
namespace {

using OrderedJson = nlohmann::ordered_json;

// The key order here is the stored order, so moving these lines changes every payload's text and
// hash. required is written only when true, so false and absent decode the same.
OrderedJson ToOrdered(const SnapshotEndpoint& route) {
  OrderedJson out = OrderedJson::object();
  out["method"] = route.method;
  out["path"] = route.path;
  if (!route.handler.empty()) out["handler"] = route.handler;
  if (!route.middleware.empty()) out["middleware"] = route.middleware;
  if (!route.auth_role.empty()) out["authRole"] = route.auth_role;
  if (!route.schema_hash.empty()) out["schemaHash"] = route.schema_hash;
  if (!route.schema_fields.empty()) {
    OrderedJson fields = OrderedJson::array();
    for (const SchemaField& field : route.schema_fields) {
      OrderedJson f = OrderedJson::object();
      f["name"] = field.name;
      f["type"] = field.type;
      if (field.required) f["required"] = true;
      fields.push_back(std::move(f));
    }
    out["schemaFields"] = std::move(fields);
  }
  return out;
}

std::string Dump(const OrderedJson& json) {
  // Route texts come from project files and may hold bytes that are not
  // UTF-8; replace them rather than lose the snapshot.
  return EscapeHtmlInJson(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// An absent or null key leaves out untouched, so the member keeps its default. A value of the
// wrong type throws a Json exception, which DecodePayload turns into a failure.
template <class T>
void ReadKey(const Json& json, const char* key, T& out) {
  auto it = json.find(key);
  if (it != json.end() && !it->is_null()) it->get_to(out);
}

// For example, method GET and path /users/{id} give the key "GET /users/{id}". Keys compare byte
// for byte, so routes that differ only in case are distinct.
std::string RouteKey(const SnapshotEndpoint& route) { return route.method + " " + route.path; }

std::map<std::string, SnapshotEndpoint> Index(std::vector<SnapshotEndpoint> routes) {
  std::map<std::string, SnapshotEndpoint> index;
  for (SnapshotEndpoint& route : routes) {
    std::string key = RouteKey(route);
    // A later route with the same key replaces an earlier one.
    index.insert_or_assign(std::move(key), std::move(route));
  }
  return index;
}

}  // namespace

std::string EscapeHtmlInJson(std::string json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::string HashString(std::string_view text) {
  // Empty input gives an empty hash, not the digest of no bytes, so a route without a schema keeps
  // an empty schemaHash that the payload leaves out.
  if (text.empty()) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  // Each digest byte becomes two hex digits, high nibble first: 0xa5 gives a5, and SHA-256's 32
  // bytes give 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

// Only what EncodeRequestSchema writes counts toward the hash. The re-encoded text gets the same
// HTML escaping as payloads before it is hashed.
std::string StableSchemaHash(const std::string& schema_text) {
  if (schema_text.empty()) return "";
  auto schema = DecodeRequestSchema(schema_text);
  // Text that does not decode is hashed raw, so any edit to it still changes the hash.
  if (!schema) return HashString(schema_text);
  // With examples cleared, schemas that differ only in example values hash alike.
  for (InferredField& field : schema->fields) field.example = nullptr;
  return HashString(EscapeHtmlInJson(EncodeRequestSchema(*schema)));
}

std::vector<SchemaField> ExtractSchemaFields(const std::string& schema_text) {
  if (schema_text.empty()) return {};
  auto schema = DecodeRequestSchema(schema_text);
  // Unlike the hash, undecodable text yields no fields, so a route can carry a schema hash with an
  // empty field list.
  if (!schema) return {};
  std::vector<SchemaField> fields;
  for (const InferredField& field : schema->fields) {
    fields.push_back({field.name, field.type, field.required});
  }
  return fields;
}

// Decodes the request schema twice, once for the hash and once for the fields. Endpoint members
// not listed here are not part of a snapshot.
SnapshotEndpoint FromEndpoint(const Endpoint& endpoint) {
  return SnapshotEndpoint{endpoint.method,
                          endpoint.path,
                          endpoint.handler,
                          endpoint.middleware,
                          endpoint.auth_role,
                          StableSchemaHash(endpoint.request_schema),
                          ExtractSchemaFields(endpoint.request_schema)};
}

// No routes encode as [], not as the empty string, although both decode to an empty list.
std::string EncodePayload(const std::vector<SnapshotEndpoint>& routes) {
  OrderedJson list = OrderedJson::array();
  for (const SnapshotEndpoint& route : routes) list.push_back(ToOrdered(route));
  return Dump(list);
}

Result<std::vector<SnapshotEndpoint>> DecodePayload(std::string_view text) {
  if (text.empty()) return std::vector<SnapshotEndpoint>{};
  try {
    Json json = Json::parse(text);
    if (!json.is_array()) return Fail("snapshot payload is not a list");
    std::vector<SnapshotEndpoint> routes;
    routes.reserve(json.size());
    for (const Json& item : json) {
      // One malformed item fails the whole payload; it is not skipped.
      if (!item.is_object()) return Fail("snapshot route is not an object");
      SnapshotEndpoint route;
      ReadKey(item, "method", route.method);
      ReadKey(item, "path", route.path);
      ReadKey(item, "handler", route.handler);
      ReadKey(item, "middleware", route.middleware);
      ReadKey(item, "authRole", route.auth_role);
      ReadKey(item, "schemaHash", route.schema_hash);
      if (auto fields = item.find("schemaFields"); fields != item.end() && !fields->is_null()) {
        if (!fields->is_array()) return Fail("snapshot schema fields is not a list");
        for (const Json& f : *fields) {
          if (!f.is_object()) return Fail("snapshot schema field is not an object");
          SchemaField field;
          ReadKey(f, "name", field.name);
          ReadKey(f, "type", field.type);
          ReadKey(f, "required", field.required);
          route.schema_fields.push_back(std::move(field));
        }
      }
      routes.push_back(std::move(route));
    }
    return routes;
  } catch (const Json::exception& e) {
    return Fail(e.what());
  }
}

// Walks current in key order for additions and changes, then previous for removals, so each list
// comes out sorted by key. For example, previous GET /a with handler h1 against current GET /a
// with handler h2 plus POST /b gives one changed entry with changes [handler] and one added entry
// for POST /b.
Result<Diff> ComputeDiff(std::string_view previous_payload, std::string_view current_payload) {
  auto previous = Index(TRY(DecodePayload(previous_payload)));
  auto current = Index(TRY(DecodePayload(current_payload)));
  Diff diff;
  for (const auto& [key, now] : current) {
    auto before = previous.find(key);
    if (before == previous.end()) {
      diff.added.push_back(
          {now.method, now.path, "added", {}, now.auth_role, now.handler, std::nullopt, now});
      continue;
    }
    const SnapshotEndpoint& was = before->second;
    std::vector<std::string> changes;
    // Changes are listed in a fixed order: handler, authRole, schema, middleware. The schema is
    // compared only by its hash.
    if (was.handler != now.handler) changes.push_back("handler");
    if (was.auth_role != now.auth_role) changes.push_back("authRole");
    if (was.schema_hash != now.schema_hash) changes.push_back("schema");
    if (was.middleware != now.middleware) changes.push_back("middleware");
    if (!changes.empty()) {
      diff.changed.push_back({now.method, now.path, "changed", std::move(changes), now.auth_role,
                              now.handler, was, now});
    }
  }
  for (const auto& [key, was] : previous) {
    if (current.contains(key)) continue;
    diff.removed.push_back(
        {was.method, was.path, "removed", {}, was.auth_role, was.handler, was, std::nullopt});
  }
  return diff;
}

// Same omission rules as ToOrdered, but on nlohmann::json, whose objects print their keys sorted.
// This form serves responses and not the stored, hashed text.
void to_json(Json& json, const SnapshotEndpoint& value) {
  json = Json{{"method", value.method}, {"path", value.path}};
  if (!value.handler.empty()) json["handler"] = value.handler;
  if (!value.middleware.empty()) json["middleware"] = value.middleware;
  if (!value.auth_role.empty()) json["authRole"] = value.auth_role;
  if (!value.schema_hash.empty()) json["schemaHash"] = value.schema_hash;
  if (!value.schema_fields.empty()) {
    Json fields = Json::array();
    for (const SchemaField& field : value.schema_fields) {
      Json f{{"name", field.name}, {"type", field.type}};
      if (field.required) f["required"] = true;
      fields.push_back(std::move(f));
    }
    json["schemaFields"] = std::move(fields);
  }
}

// changes is left out for added and removed entries, and previous or current is left out on
// whichever side lacks the route.
void to_json(Json& json, const DiffEntry& value) {
  json = Json{{"method", value.method}, {"path", value.path}, {"kind", value.kind}};
  if (!value.changes.empty()) json["changes"] = value.changes;
  if (!value.auth_role.empty()) json["authRole"] = value.auth_role;
  if (!value.handler.empty()) json["handler"] = value.handler;
  if (value.previous) json["previous"] = *value.previous;
  if (value.current) json["current"] = *value.current;
}

}  // namespace norvale::snapshots
