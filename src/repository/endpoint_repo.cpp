/*
 * Persists a project's scanned endpoints and keeps the rows that point at them consistent across
 * rescans. Rows are read through one shared column list into Endpoint values, and the list columns
 * are held as JSON arrays through the Encode and Decode helpers. Replace works in one transaction.
 * It records each old ID with its method-and-path key and any auth overrides, deletes the
 * project's rows, assigns positional IDs, and reapplies overrides by key. It then inserts the rows
 * in chunks and calls RemapReferences, so that stored references follow their routes to the new
 * IDs. Stats derives its counts from the same rows.
 */
#include "repository/endpoint_repo.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "util/json.hpp"

namespace norvale {
namespace {

// The order of these columns fixes the indexes ReadEndpoint reads (0 to 16). Adding or reordering
// a column means changing both.
constexpr std::string_view kEndpointColumns =
    "id, method, path, name, handler, middleware, parameters, tags, source_file, source_line, "
    "framework, confidence, request_schema, auth_role, auth_hint, auth_role_override, "
    "token_path_override";
// This must equal the number of columns named in InsertSql and the number of values bind_row
// receives per endpoint. If the three disagree, the placeholders and the bound values drift apart.
constexpr int kInsertColumns = 21;
// SQLite limits bound parameters per statement; longer lists go in chunks
// of rows inside the same transaction.
constexpr size_t kRowsPerInsert = 400;

// Expects a row selected with kEndpointColumns. The list columns go through the Decode helpers, so
// stored text that is not a valid array gives an empty list instead of failing the read.
Endpoint ReadEndpoint(const Statement& stmt) {
  Endpoint e;
  e.id = stmt.Text(0);
  e.method = stmt.Text(1);
  e.path = stmt.Text(2);
  e.name = stmt.Text(3);
  e.handler = stmt.Text(4);
  e.middleware = DecodeTextList(stmt.Text(5));
  e.parameters = DecodeParameters(stmt.Text(6));
  e.tags = DecodeTextList(stmt.Text(7));
  e.source.file = stmt.Text(8);
  e.source.line = static_cast<int>(stmt.Int(9));
  e.framework = stmt.Text(10);
  e.confidence = stmt.Real(11);
  e.request_schema = stmt.Text(12);
  e.auth_role = stmt.Text(13);
  e.auth_hint = stmt.Text(14);
  e.auth_role_override = stmt.Text(15);
  e.token_path_override = stmt.Text(16);
  return e;
}

// Builds a multi-row VALUES list with kInsertColumns placeholders per row. For example, rows = 2
// gives two "(?, ..., ?)" groups joined by ", ", which is 42 placeholders. Replace calls this only
// with at least one row.
std::string InsertSql(size_t rows) {
  std::string sql =
      "INSERT INTO endpoints (id, project_id, method, path, name, handler, middleware, "
      "parameters, tags, source_file, source_line, framework, confidence, scanned_at, "
      "created_at, updated_at, request_schema, auth_role, auth_hint, auth_role_override, "
      "token_path_override) VALUES ";
  std::string row = "(?";
  for (int i = 1; i < kInsertColumns; ++i) row += ", ?";
  row += ")";
  for (size_t i = 0; i < rows; ++i) {
    if (i > 0) sql += ", ";
    sql += row;
  }
  return sql;
}

// The auth overrides carried from an old row to the new row that has the same method and path.
struct Overrides {
  std::string role;
  std::string token_path;
};

}  // namespace

// An empty list is written as "[]" directly. Any other list is the JSON library's serialisation of
// the vector.
std::string EncodeTextList(const std::vector<std::string>& items) {
  if (items.empty()) return "[]";
  return Json(items).dump();
}

std::string EncodeParameters(const std::vector<Parameter>& parameters) {
  if (parameters.empty()) return "[]";
  return Json(parameters).dump();
}

// Parsing does not throw, so text that cannot be parsed gives a value that fails is_array. A
// single non-string element empties the whole result instead of being skipped.
std::vector<std::string> DecodeTextList(const std::string& text) {
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_array()) return {};
  std::vector<std::string> items;
  for (const Json& item : json) {
    if (!item.is_string()) return {};
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::vector<Parameter> DecodeParameters(const std::string& text) {
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_array()) return {};
  std::vector<Parameter> parameters;
  for (const Json& item : json) {
    if (!item.is_object()) return {};
    Parameter p;
    // A missing or null key leaves the field at its default. Only a present value of another type
    // rejects the element, and with it the whole list.
    auto text_of = [&item](const char* key, std::string& out) {
      auto it = item.find(key);
      if (it == item.end() || it->is_null()) return true;
      if (!it->is_string()) return false;
      out = it->get<std::string>();
      return true;
    };
    // "required" may be missing, null or boolean, and any other type rejects the list. Only a
    // boolean changes p.required from its default.
    auto required = item.find("required");
    if (!text_of("name", p.name) || !text_of("in", p.in) || !text_of("type", p.type) ||
        (required != item.end() && !required->is_null() && !required->is_boolean())) {
      return {};
    }
    if (required != item.end() && required->is_boolean()) p.required = required->get<bool>();
    parameters.push_back(std::move(p));
  }
  return parameters;
}

// Replace calls this inside its own transaction, after it has read the old IDs and overrides it
// needs.
Status SqlEndpointRepository::DeleteByProject(const std::string& project_id) {
  return db_.Execute("DELETE FROM endpoints WHERE project_id = ?", project_id);
}

Result<std::optional<Endpoint>> SqlEndpointRepository::GetByID(const std::string& id) {
  auto stmt =
      TRY(db_.Prepare(fmt::format("SELECT {} FROM endpoints WHERE id = ?", kEndpointColumns)));
  stmt.BindAll(id);
  if (!TRY(stmt.Step())) return std::optional<Endpoint>();
  return std::optional<Endpoint>(ReadEndpoint(stmt));
}

// The list is sorted by path and then method. This order is independent of the positional IDs that
// Replace assigned from the caller's vector.
Result<std::vector<Endpoint>> SqlEndpointRepository::List(const std::string& project_id) {
  auto stmt = TRY(db_.Prepare(
      fmt::format("SELECT {} FROM endpoints WHERE project_id = ? ORDER BY path ASC, method ASC",
                  kEndpointColumns)));
  stmt.BindAll(project_id);
  std::vector<Endpoint> endpoints;
  while (TRY(stmt.Step())) endpoints.push_back(ReadEndpoint(stmt));
  return endpoints;
}

Result<std::string> SqlEndpointRepository::ProjectIDOf(const std::string& endpoint_id) {
  auto stmt = TRY(db_.Prepare("SELECT project_id FROM endpoints WHERE id = ?"));
  stmt.BindAll(endpoint_id);
  // An unknown endpoint ID gives an empty project ID rather than an error, so callers must test
  // for the empty string.
  if (!TRY(stmt.Step())) return std::string();
  return stmt.Text(0);
}

// The endpoints vector is taken by mutable reference because the new IDs and the carried overrides
// are written into the caller's vector. Any TRY failure returns before Commit is reached.
Status SqlEndpointRepository::Replace(const std::string& project_id,
                                      std::vector<Endpoint>& endpoints) {
  const std::string now = FormatDbTime(clock_.Now());
  // The transaction begins before the old rows are read, so the recorded IDs and overrides and the
  // following delete work on the same rows.
  auto tx = TRY(db_.Begin());

  std::map<std::string, Overrides> carried;
  std::map<std::string, std::string> old_keys;  // old ID -> "METHOD path"
  {
    auto stmt = TRY(db_.Prepare(
        "SELECT method, path, auth_role_override, token_path_override, id FROM endpoints "
        "WHERE project_id = ?"));
    stmt.BindAll(project_id);
    while (TRY(stmt.Step())) {
      // Every old row is recorded here, even one without overrides, so that RemapReferences can
      // map every old ID to its route.
      old_keys[stmt.Text(4)] = stmt.Text(0) + " " + stmt.Text(1);
      Overrides overrides{stmt.Text(2), stmt.Text(3)};
      if (overrides.role.empty() && overrides.token_path.empty()) continue;
      // If two old rows share a method and path, the one read later replaces the earlier entry.
      carried[stmt.Text(0) + " " + stmt.Text(1)] = std::move(overrides);
    }
  }
  TRY(DeleteByProject(project_id));
  // With no endpoints, the delete alone is committed and RemapReferences is skipped, so existing
  // references keep their old IDs.
  if (endpoints.empty()) return tx.Commit();

  for (size_t i = 0; i < endpoints.size(); ++i) {
    Endpoint& e = endpoints[i];
    // An ID is the project ID plus the endpoint's position in the vector, for example "p1#0" and
    // "p1#1". A route at the same position keeps its ID across rescans.
    e.id = project_id + "#" + std::to_string(i);
    // A carried entry sets both override fields, including an empty one when only the other
    // override was stored. Endpoints without a carried entry keep whatever values the scan gave
    // them.
    if (auto it = carried.find(e.MethodPathKey()); it != carried.end()) {
      e.auth_role_override = it->second.role;
      e.token_path_override = it->second.token_path;
    }
  }
  // For example, 1000 endpoints give statements of 400, 400 and 200 rows. At 21 placeholders per
  // row, a statement has at most 8400 parameters.
  for (size_t start = 0; start < endpoints.size(); start += kRowsPerInsert) {
    size_t count = std::min(kRowsPerInsert, endpoints.size() - start);
    auto stmt = TRY(db_.Prepare(InsertSql(count)));
    // Parameter indexes start at 1 and keep counting across all rows of the chunk, so row k of the
    // chunk starts at k * 21 + 1.
    int index = 1;
    // A comma fold binds the arguments left to right.
    auto bind_row = [&stmt, &index](const auto&... values) {
      (stmt.BindOne(index++, values), ...);
    };
    for (size_t i = start; i < start + count; ++i) {
      const Endpoint& e = endpoints[i];
      // scanned_at, created_at and updated_at all receive now, because every row is inserted
      // fresh.
      bind_row(e.id, project_id, e.method, e.path, e.name, e.handler, EncodeTextList(e.middleware),
               EncodeParameters(e.parameters), EncodeTextList(e.tags), e.source.file,
               static_cast<int64_t>(e.source.line), e.framework, e.confidence, now, now, now,
               e.request_schema, e.auth_role, e.auth_hint, e.auth_role_override,
               e.token_path_override);
    }
    TRY(stmt.Run());
  }
  // This runs before Commit, so the new rows and the moved references are committed together or
  // not at all.
  TRY(RemapReferences(project_id, old_keys, endpoints));
  return tx.Commit();
}

// IDs are positions in the listing, so a route added before others moves
// them all. Everything that names an endpoint by ID follows its route (same
// method and path) to its new ID, in the rescan's transaction; a reference
// whose route is gone keeps its old ID. Tests, captures and datasets are
// keyed by method and path and need nothing.
Status SqlEndpointRepository::RemapReferences(const std::string& project_id,
                                              const std::map<std::string, std::string>& old_keys,
                                              const std::vector<Endpoint>& endpoints) {
  // emplace keeps the first endpoint for each key. If a scan lists the same method and path twice,
  // references go to the earlier position.
  std::map<std::string, std::string> new_ids;  // "METHOD path" -> new ID
  for (const Endpoint& e : endpoints) new_ids.emplace(e.MethodPathKey(), e.id);
  std::vector<std::pair<std::string, std::string>> moves;
  for (const auto& [old_id, key] : old_keys) {
    auto it = new_ids.find(key);
    // An old ID is left out when its route is gone or its ID did not change. For example, adding a
    // route at position 0 moves the route that was at "p#0" to "p#1".
    if (it != new_ids.end() && it->second != old_id) moves.emplace_back(old_id, it->second);
  }
  // When nothing moved, no temporary table is created and no UPDATE runs.
  if (moves.empty()) return {};

  // IF NOT EXISTS, together with the DELETE that follows, lets later calls on the same connection
  // reuse the table left by an earlier call.
  TRY(
      db_.Exec("CREATE TEMP TABLE IF NOT EXISTS endpoint_remap (old_id TEXT PRIMARY KEY, new_id "
               "TEXT NOT NULL)"));
  TRY(db_.Exec("DELETE FROM temp.endpoint_remap"));
  for (const auto& [old_id, new_id] : moves) {
    TRY(db_.Execute("INSERT INTO temp.endpoint_remap (old_id, new_id) VALUES (?, ?)", old_id,
                    new_id));
  }
  // Each UPDATE reads every row's old value once, so IDs that trade places
  // are moved correctly.
  constexpr std::string_view kNew = "(SELECT new_id FROM temp.endpoint_remap WHERE old_id = {0})";
  constexpr std::string_view kMoved = "{0} IN (SELECT old_id FROM temp.endpoint_remap)";
  // For request_history.endpoint_id this builds "UPDATE request_history SET endpoint_id = (SELECT
  // new_id ... WHERE old_id = endpoint_id) WHERE project_id = ? AND endpoint_id IN (SELECT old_id
  // ...)". The IN condition keeps rows without a move from being set to the subquery's NULL.
  auto remap = [&](std::string_view table, std::string_view column,
                   std::string_view scope) -> Status {
    std::string sql = fmt::format("UPDATE {} SET {} = {} WHERE {} AND {}", table, column,
                                  fmt::format(fmt::runtime(kNew), column), scope,
                                  fmt::format(fmt::runtime(kMoved), column));
    // Each scope clause has exactly one placeholder, and it is bound to project_id.
    return db_.Execute(sql, project_id);
  };
  TRY(remap("projects", "login_endpoint_id", "id = ?"));
  TRY(remap("projects", "logout_endpoint_id", "id = ?"));
  TRY(remap("project_accounts", "login_endpoint_id", "project_id = ?"));
  TRY(remap("request_history", "endpoint_id", "project_id = ?"));
  TRY(remap("collection_items", "endpoint_id",
            "collection_id IN (SELECT id FROM collections WHERE project_id = ?)"));
  // One override per endpoint: moved through a marked value so that two
  // overrides trading IDs never collide halfway; one left on a route that
  // is gone yields to the override whose route now holds that ID.
  TRY(db_.Execute(
      fmt::format(
          "UPDATE mock_overrides SET endpoint_id = char(1) || {} WHERE project_id = ? AND {}",
          fmt::format(fmt::runtime(kNew), "endpoint_id"),
          fmt::format(fmt::runtime(kMoved), "endpoint_id")),
      project_id));
  // Touches only rows that carry the char(1) marker and strips it off. Under OR REPLACE, a row
  // that already holds the target ID is deleted by the conflict, and the moved override takes its
  // place.
  TRY(
      db_.Execute("UPDATE OR REPLACE mock_overrides SET endpoint_id = substr(endpoint_id, 2) "
                  "WHERE project_id = ? AND substr(endpoint_id, 1, 1) = char(1)",
                  project_id));
  // Empties the table after use. If an earlier step failed, the DELETE at the start of the next
  // call clears what was left.
  return db_.Exec("DELETE FROM temp.endpoint_remap");
}

Result<ProjectStats> SqlEndpointRepository::Stats(const std::string& project_id) {
  auto stmt = TRY(
      db_.Prepare("SELECT handler, middleware, scanned_at FROM endpoints WHERE project_id = ?"));
  stmt.BindAll(project_id);
  ProjectStats stats;
  std::set<std::string> controllers;
  std::set<std::string> middleware;
  std::string latest;
  while (TRY(stmt.Step())) {
    ++stats.routes;
    std::string handler = stmt.Text(0);
    // The controller is the handler text before the first '@', or the whole handler when it has
    // none. For example, "UserController@show" counts as "UserController". Empty handlers are not
    // counted.
    if (!handler.empty()) controllers.insert(handler.substr(0, handler.find('@')));
    for (std::string& name : DecodeTextList(stmt.Text(1))) middleware.insert(std::move(name));
    // Stored times sort as text in time order.
    latest = std::max(latest, stmt.Text(2));
  }
  stats.controllers = static_cast<int64_t>(controllers.size());
  stats.middleware = static_cast<int64_t>(middleware.size());
  // When ParseDbTime yields nothing, or yields the zero time point, last_scanned_at stays unset.
  // This covers a project that has no rows.
  if (auto parsed = ParseDbTime(latest); parsed && *parsed != TimePoint{}) {
    stats.last_scanned_at = parsed;
  }
  return stats;
}

// Both overrides are written together, so passing an empty value clears that override. This method
// does not check that any row matched the ID.
Status SqlEndpointRepository::UpdateAuthOverride(const std::string& endpoint_id,
                                                 const std::string& role,
                                                 const std::string& token_path) {
  return db_.Execute(
      "UPDATE endpoints SET auth_role_override = ?, token_path_override = ?, updated_at = ? "
      "WHERE id = ?",
      role, token_path, FormatDbTime(clock_.Now()), endpoint_id);
}

}  // namespace norvale
