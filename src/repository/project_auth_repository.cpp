/*
 * Keeps at most one captured credential set per project in project_auth, keyed by project_id. Get
 * turns the single row into a ProjectAuth, and Save replaces the whole row in one upsert. Times
 * are stored in the text form from FormatDbTime and parsed back with ParseDbTime.
 */
#include "repository/project_auth_repository.hpp"

#include "repository/project_rows.hpp"

namespace norvale {
namespace {}  // namespace

SqlAuthRepository::SqlAuthRepository(Database& db, const Clock& clock) : db_(db), clock_(clock) {}

Status SqlAuthRepository::Clear(const std::string& project_id) {
  return db_.Execute("DELETE FROM project_auth WHERE project_id = ?", project_id);
}

Result<std::optional<ProjectAuth>> SqlAuthRepository::Get(const std::string& project_id) {
  auto stmt = TRY(db_.Prepare(R"sql(
    SELECT project_id, scheme, token, token_path, user_json, cookies_json, headers_json, expires_at,
           captured_from_endpoint, captured_at, updated_at
    FROM project_auth WHERE project_id = ?)sql"));
  stmt.BindAll(project_id);
  // A project with no stored auth gives an empty optional rather than an error.
  if (!TRY(stmt.Step())) return std::optional<ProjectAuth>();
  ProjectAuth a;
  a.project_id = stmt.Text(0);
  a.scheme = stmt.Text(1);
  a.token = stmt.Text(2);
  a.token_path = stmt.Text(3);
  a.user_json = stmt.Text(4);
  a.cookies_json = stmt.Text(5);
  a.headers_json = stmt.Text(6);
  // A NULL expiry leaves expires_at unset. A text the parser rejects is treated the same way,
  // because the optional parse result is assigned directly.
  if (auto text = stmt.OptionalText(7)) a.expires_at = ParseDbTime(*text);
  a.captured_from_endpoint = stmt.Text(8);
  // Unparseable capture and update times fall back to the zero TimePoint instead of failing the
  // read.
  a.captured_at = ParseDbTime(stmt.Text(9)).value_or(TimePoint{});
  a.updated_at = ParseDbTime(stmt.Text(10)).value_or(TimePoint{});
  return std::optional<ProjectAuth>(std::move(a));
}

Status SqlAuthRepository::Save(const ProjectAuth& a) {
  TimePoint now = clock_.Now();
  // A zero capture time is replaced by now, so a freshly captured record needs no time of its own.
  TimePoint captured = a.captured_at == TimePoint{} ? now : a.captured_at;
  std::optional<std::string> expires;
  // With no expiry the optional stays empty, and Get then reads the column back as absent.
  if (a.expires_at) expires = FormatDbTime(*a.expires_at);
  // Because the conflict target is project_id, saving again for a project overwrites every column,
  // captured_at included, rather than adding a row.
  return ProjectMustExist(db_.Execute(
      R"sql(
    INSERT INTO project_auth (project_id, scheme, token, token_path, user_json, cookies_json,
                              headers_json, expires_at, captured_from_endpoint, captured_at,
                              updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
    ON CONFLICT(project_id) DO UPDATE SET
      scheme = excluded.scheme,
      token = excluded.token,
      token_path = excluded.token_path,
      user_json = excluded.user_json,
      cookies_json = excluded.cookies_json,
      headers_json = excluded.headers_json,
      expires_at = excluded.expires_at,
      captured_from_endpoint = excluded.captured_from_endpoint,
      captured_at = excluded.captured_at,
      updated_at = excluded.updated_at)sql",
      a.project_id, a.scheme, a.token, a.token_path, a.user_json, a.cookies_json, a.headers_json,
      expires, a.captured_from_endpoint, FormatDbTime(captured), FormatDbTime(now)));
}

}  // namespace norvale
