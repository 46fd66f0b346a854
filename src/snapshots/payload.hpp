// What a snapshot stores about a project's route list, how it is hashed,
// and how two stored lists compare.
//
// The payload is a compact JSON array with one object per route, keys in a
// fixed order, so equal route lists give equal texts and equal hashes. Only
// what a user cares about when an API changes goes in: method, path,
// handler, middleware, detected auth role and the request schema (its hash
// and its fields). Route names and example values are left out on purpose,
// so renaming a route or regenerating examples records nothing.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/endpoint.hpp"
#include "util/result.hpp"

namespace norvale::snapshots {

struct SchemaField {
  std::string name;
  std::string type;
  bool required = false;

  bool operator==(const SchemaField&) const = default;
};

struct SnapshotEndpoint {
  std::string method;
  std::string path;
  std::string handler;
  std::vector<std::string> middleware;
  std::string auth_role;  // the detected role, never the user's override
  std::string schema_hash;
  std::vector<SchemaField> schema_fields;

  bool operator==(const SnapshotEndpoint&) const = default;
};

struct DiffEntry {
  std::string method;
  std::string path;
  std::string kind;                  // "added", "removed" or "changed"
  std::vector<std::string> changes;  // "handler", "authRole", "schema", "middleware"
  std::string auth_role;
  std::string handler;
  std::optional<SnapshotEndpoint> previous;
  std::optional<SnapshotEndpoint> current;
};

struct Diff {
  std::vector<DiffEntry> added;
  std::vector<DiffEntry> removed;
  std::vector<DiffEntry> changed;
};

// SHA-256 of the bytes as 64 lower-case hex digits; "" for "".
std::string HashString(std::string_view text);

// Hash of a stored request schema that ignores example values (and any key
// other than source, confidence and the fields' name, type, required and
// rules). "" for an empty schema; text that does not decode is hashed as
// it stands.
std::string StableSchemaHash(const std::string& schema_text);

// Name, type and required flag of each field; none for empty or
// undecodable text.
std::vector<SchemaField> ExtractSchemaFields(const std::string& schema_text);

SnapshotEndpoint FromEndpoint(const Endpoint& endpoint);

// Compact JSON, keys in declaration order, empty members left out, and
// "<", ">", "&" written as \u003c, \u003e, \u0026 inside strings. "[]" for
// no routes.
std::string EncodePayload(const std::vector<SnapshotEndpoint>& routes);
// "" reads as no routes; anything else that is not such an array fails
// with the decoder's message.
Result<std::vector<SnapshotEndpoint>> DecodePayload(std::string_view text);

// Routes are matched by method and path (a later duplicate wins). Fails
// when either payload does not decode. Lists are ordered by method and
// path.
Result<Diff> ComputeDiff(std::string_view previous_payload, std::string_view current_payload);

// Replaces "<", ">" and "&" with their \u escapes. Only valid on JSON
// text, where those characters can only occur inside strings.
std::string EscapeHtmlInJson(std::string json);

void to_json(nlohmann::json& json, const SnapshotEndpoint& value);
void to_json(nlohmann::json& json, const DiffEntry& value);

}  // namespace norvale::snapshots
