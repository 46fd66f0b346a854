/*
 * Maps Project records to the projects table and key/value pairs to settings. Reads go through
 * ReadProject, which decodes the fixed kProjectColumns list by position. The single-field updates
 * share UpdateExisting, which turns "no row changed" into the not-found error. Save looks up by
 * path and then updates or inserts inside one transaction. Every write stamps updated_at from the
 * injected clock.
 */
#include "repository/project_repo.hpp"

#include <fmt/core.h>

#include "util/text.hpp"
#include "util/uuid.hpp"

namespace norvale {
namespace {

// The order must match the indices in ReadProject, because both SELECTs here use this list.
constexpr std::string_view kProjectColumns =
    "id, name, path, framework, framework_version, status, created_at, updated_at, "
    "last_synced_at, api_filter_mode, api_filter_value, base_url, login_endpoint_id, "
    "login_token_path, logout_endpoint_id, active_environment_id";

// An unparseable time becomes the zero TimePoint rather than an error.
TimePoint ReadTime(const std::string& text) {
  auto parsed = ParseDbTime(text);
  return parsed ? *parsed : TimePoint{};
}

Project ReadProject(const Statement& stmt) {
  Project p;
  p.id = stmt.Text(0);
  p.name = stmt.Text(1);
  p.path = stmt.Text(2);
  p.framework = stmt.Text(3);
  p.framework_version = stmt.Text(4);
  p.status = stmt.Text(5);
  p.created_at = ReadTime(stmt.Text(6));
  p.updated_at = ReadTime(stmt.Text(7));
  // NULL, meaning never synced, leaves last_synced_at unset.
  if (auto synced = stmt.OptionalText(8)) p.last_synced_at = ParseDbTime(*synced);
  p.api_filter_mode = stmt.Text(9);
  p.api_filter_value = stmt.Text(10);
  p.base_url = stmt.Text(11);
  p.login_endpoint_id = stmt.Text(12);
  p.login_token_path = stmt.Text(13);
  p.logout_endpoint_id = stmt.Text(14);
  p.active_environment_id = stmt.Text(15);
  return p;
}

// Keeps an unset time absent instead of formatting the zero TimePoint.
std::optional<std::string> OptionalTime(const std::optional<TimePoint>& time) {
  if (!time) return std::nullopt;
  return FormatDbTime(*time);
}

}  // namespace

const Clock& RepositoryClock() {
  // A function-local static is built once, even when several threads call this at the same time,
  // and lives until exit, so repositories holding a reference to it never outlive it.
  static const SystemClock clock;
  return clock;
}

Result<Project> SqlProjectRepository::GetWhere(std::string_view column, const std::string& value) {
  // `column` is one of two fixed names, never outside input.
  auto stmt = TRY(
      db_.Prepare(fmt::format("SELECT {} FROM projects WHERE {} = ?", kProjectColumns, column)));
  stmt.BindAll(value);
  // With no matching row the result is the kProjectNotFound error, which IsProjectNotFound
  // recognises in Save.
  if (!TRY(stmt.Step())) return Fail(std::string(kProjectNotFound));
  return ReadProject(stmt);
}

Result<Project> SqlProjectRepository::GetByID(const std::string& id) { return GetWhere("id", id); }

Result<Project> SqlProjectRepository::GetByPath(const std::string& path) {
  return GetWhere("path", path);
}

Result<std::vector<Project>> SqlProjectRepository::List() {
  auto stmt = TRY(
      db_.Prepare(fmt::format("SELECT {} FROM projects ORDER BY created_at ASC", kProjectColumns)));
  std::vector<Project> projects;
  while (TRY(stmt.Step())) projects.push_back(ReadProject(stmt));
  return projects;
}

template <class... Args>
Status SqlProjectRepository::UpdateExisting(std::string_view sql, const Args&... args) {
  // The lock keeps Changes() about this statement, not another thread's.
  DbLock lock = db_.Lock();
  TRY(db_.Execute(sql, args...));
  // Zero changed rows is taken to mean the id matched no project.
  if (db_.Changes() == 0) return Fail(std::string(kProjectNotFound));
  return Ok();
}

Status SqlProjectRepository::Delete(const std::string& id) {
  return UpdateExisting("DELETE FROM projects WHERE id = ?", id);
}

Status SqlProjectRepository::MarkSynced(const std::string& id) {
  // The same string is used for both columns, so last_synced_at equals updated_at after a sync.
  std::string now = FormatDbTime(clock_.Now());
  return UpdateExisting(
      "UPDATE projects SET last_synced_at = ?, updated_at = ?, status = ? WHERE id = ?", now, now,
      kProjectConnected, id);
}

Status SqlProjectRepository::UpdateStatus(const std::string& id, const ProjectStatus& status) {
  return UpdateExisting("UPDATE projects SET status = ?, updated_at = ? WHERE id = ?", status,
                        FormatDbTime(clock_.Now()), id);
}

Status SqlProjectRepository::UpdateBaseURL(const std::string& id, const std::string& base_url) {
  // The URL is trimmed here as well as in Save, so both ways of setting it store the same form.
  return UpdateExisting("UPDATE projects SET base_url = ?, updated_at = ? WHERE id = ?",
                        TrimSpace(base_url), FormatDbTime(clock_.Now()), id);
}

Status SqlProjectRepository::UpdateActiveEnvironment(const std::string& id,
                                                     const std::string& environment_id) {
  return db_.Execute("UPDATE projects SET active_environment_id = ?, updated_at = ? WHERE id = ?",
                     environment_id, FormatDbTime(clock_.Now()), id);
}

Status SqlProjectRepository::UpdateAuthRoutes(const std::string& id,
                                              const std::string& login_endpoint_id,
                                              const std::string& logout_endpoint_id,
                                              const std::string& login_token_path) {
  return UpdateExisting(
      "UPDATE projects SET login_endpoint_id = ?, login_token_path = ?, logout_endpoint_id = ?, "
      "updated_at = ? WHERE id = ?",
      login_endpoint_id, login_token_path, logout_endpoint_id, FormatDbTime(clock_.Now()), id);
}

Result<Project> SqlProjectRepository::Save(const ProjectInput& input) {
  TimePoint now = clock_.Now();
  // One transaction, so two saves of one new path cannot both insert.
  auto tx = TRY(db_.Begin());
  auto existing = GetByPath(input.path);
  // Not-found is the expected "new project" case. Any other lookup failure ends the save.
  if (!existing && !IsProjectNotFound(existing.error())) return Fail(existing.error());
  ApiFilter filter = NormalizeApiFilter(input.api_filter_mode, input.api_filter_value);
  std::string base_url(TrimSpace(input.base_url));

  Project project;
  // The existing row keeps its id, path, status, created_at, last_synced_at, auth routes and
  // active environment. Only the input fields below change.
  if (existing) {
    project = std::move(*existing);
    project.name = std::string(TrimSpace(input.name));
    project.framework = input.framework;
    project.framework_version = input.framework_version;
    project.api_filter_mode = filter.mode;
    project.api_filter_value = filter.value;
    // A blank base URL in the input leaves the stored one as it is rather than clearing it.
    if (!base_url.empty()) project.base_url = base_url;
    project.updated_at = now;
    TRY(db_.Execute(R"sql(
      UPDATE projects SET name = ?, path = ?, framework = ?, framework_version = ?, status = ?,
        created_at = ?, updated_at = ?, last_synced_at = ?, api_filter_mode = ?,
        api_filter_value = ?, base_url = ?, login_endpoint_id = ?, login_token_path = ?,
        logout_endpoint_id = ?, active_environment_id = ?
      WHERE id = ?)sql",
                    project.name, project.path, project.framework, project.framework_version,
                    project.status, FormatDbTime(project.created_at),
                    FormatDbTime(project.updated_at), OptionalTime(project.last_synced_at),
                    project.api_filter_mode, project.api_filter_value, project.base_url,
                    project.login_endpoint_id, project.login_token_path, project.logout_endpoint_id,
                    project.active_environment_id, project.id));
  } else {
    std::string_view given_id = TrimSpace(input.id);
    // An id that is empty or only whitespace gets a fresh UUID. Any other id is stored exactly as
    // given, untrimmed.
    project.id = given_id.empty() ? NewUuid() : input.id;
    project.name = std::string(TrimSpace(input.name));
    project.path = input.path;
    project.framework = input.framework;
    project.framework_version = input.framework_version;
    // New projects start disconnected until MarkSynced sets them connected.
    project.status = std::string(kProjectDisconnected);
    project.api_filter_mode = filter.mode;
    project.api_filter_value = filter.value;
    project.base_url = base_url;
    project.created_at = now;
    project.updated_at = now;
    TRY(db_.Execute(R"sql(
      INSERT INTO projects (id, name, path, framework, framework_version, status, created_at,
        updated_at, last_synced_at, api_filter_mode, api_filter_value, base_url,
        login_endpoint_id, login_token_path, logout_endpoint_id, active_environment_id)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, '', '', '', ''))sql",
                    project.id, project.name, project.path, project.framework,
                    project.framework_version, project.status, FormatDbTime(now), FormatDbTime(now),
                    project.api_filter_mode, project.api_filter_value, project.base_url));
  }
  TRY(tx.Commit());
  // Returns the record as written, so the caller sees a generated id and the timestamps.
  return project;
}

Status SqlSettingsRepository::Delete(const std::string& key) {
  return db_.Execute("DELETE FROM settings WHERE key = ?", key);
}

Result<std::string> SqlSettingsRepository::Get(const std::string& key) {
  auto stmt = TRY(db_.Prepare("SELECT value FROM settings WHERE key = ?"));
  stmt.BindAll(key);
  // A missing key returns an empty string, which looks the same as a key stored with an empty
  // value.
  if (!TRY(stmt.Step())) return std::string();
  return stmt.Text(0);
}

Status SqlSettingsRepository::Set(const std::string& key, const std::string& value) {
  // The upsert on key replaces the value and its timestamp.
  return db_.Execute(R"sql(
    INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?)
    ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at)sql",
                     key, value, FormatDbTime(clock_.Now()));
}

}  // namespace norvale
