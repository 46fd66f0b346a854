/*
 * Stores a project's named variable sets in environments, with the variables held as the text of a
 * JSON object. Save either updates an existing row by ID or inserts a new row with a fresh UUID.
 * In both cases it then reads the row back through GetByID, so callers see the stored form. List
 * and GetByID share one SELECT prefix and one row reader.
 */
#include "repository/environment_repository.hpp"

#include "repository/project_rows.hpp"

#include "util/json.hpp"
#include "util/uuid.hpp"

namespace norvale {

namespace {

// The prefix ends in a space so a WHERE clause can be appended directly. Its column order fixes
// the indexes ReadEnvironment reads.
constexpr std::string_view kSelect =
    "SELECT id, project_id, name, vars_json, sort_order, created_at, updated_at "
    "FROM environments ";

// A stored text that is not a JSON object gives no variables; values that
// are not texts are skipped and the rest kept.
VariableMap DecodeVars(const std::string& text) {
  VariableMap vars;
  if (text.empty()) return vars;
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return vars;
  for (const auto& [name, value] : json.items()) {
    // For example, {"a":"1","b":2} gives only a = "1".
    if (value.is_string()) vars[name] = value.get<std::string>();
  }
  return vars;
}

// Keys come out in ascending order (the map's order); an absent map is
// the JSON literal null.
std::string EncodeVars(const std::optional<VariableMap>& vars) {
  if (!vars) return "null";
  return Json(*vars).dump();
}

Environment ReadEnvironment(const Statement& row) {
  Environment env;
  env.id = row.Text(0);
  env.project_id = row.Text(1);
  env.name = row.Text(2);
  env.vars = DecodeVars(row.Text(3));
  env.sort_order = row.Int(4);
  // A time that cannot be parsed reads as the zero time point instead of failing the row.
  env.created_at = ParseDbTime(row.Text(5)).value_or(TimePoint{});
  env.updated_at = ParseDbTime(row.Text(6)).value_or(TimePoint{});
  return env;
}

}  // namespace

SqlEnvironmentRepository::SqlEnvironmentRepository(Database& db, const Clock& clock)
    : db_(db), clock_(clock) {}

Status SqlEnvironmentRepository::Delete(const std::string& id) {
  return db_.Execute("DELETE FROM environments WHERE id = ?", id);
}

Result<std::optional<Environment>> SqlEnvironmentRepository::GetByID(const std::string& id) {
  auto stmt = TRY(db_.Prepare(std::string(kSelect) + "WHERE id = ?"));
  stmt.BindAll(id);
  if (!TRY(stmt.Step())) return std::optional<Environment>();
  return std::optional<Environment>(ReadEnvironment(stmt));
}

Result<std::vector<Environment>> SqlEnvironmentRepository::List(const std::string& project_id) {
  auto stmt = TRY(db_.Prepare(std::string(kSelect) +
                              "WHERE project_id = ? ORDER BY sort_order ASC, created_at ASC"));
  stmt.BindAll(project_id);
  std::vector<Environment> envs;
  while (TRY(stmt.Step())) envs.push_back(ReadEnvironment(stmt));
  return envs;
}

Result<std::optional<Environment>> SqlEnvironmentRepository::Save(const EnvironmentInput& input) {
  std::string now = FormatDbTime(clock_.Now());
  std::string vars_json;
  // Encoding can throw. The exception is caught and returned as a failure before anything is
  // written.
  try {
    vars_json = EncodeVars(input.vars);
  } catch (const std::exception& e) {  // text that is not UTF-8
    return Fail(std::string("encode vars: ") + e.what());
  }
  // A non-empty ID selects the update path, and input.project_id is then not used.
  if (!input.id.empty()) {
    // The project and the creation time of an existing environment stay.
    TRY(db_.Execute(R"(
        UPDATE environments SET name = ?, vars_json = ?, sort_order = ?, updated_at = ?
        WHERE id = ?)",
                    input.name, vars_json, input.sort_order, now, input.id));
    // If the ID matched no row, the UPDATE changes nothing and GetByID returns an empty optional
    // instead of an error.
    return GetByID(input.id);
  }
  std::string id = NewUuid();
  TRY(ProjectMustExist(db_.Execute(R"(
      INSERT INTO environments (id, project_id, name, vars_json, sort_order, created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?))",
                                   id, input.project_id, input.name, vars_json, input.sort_order,
                                   now, now)));
  // The new row is read back, so the returned value carries the stored times and the decoded
  // variables.
  return GetByID(id);
}

}  // namespace norvale
