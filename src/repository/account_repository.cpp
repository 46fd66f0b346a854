/*
 * Reads and writes the rows of project_accounts. Every SELECT uses the same column list, and
 * ReadAccount maps each result row by column position. QueryOne serves the single-row lookups,
 * Save is an insert-or-update keyed on id, and SetDefault moves the default mark inside one
 * transaction. Times are written with FormatDbTime and read back with ParseDbTime.
 */
#include "repository/account_repository.hpp"

#include "repository/project_rows.hpp"

namespace norvale {
namespace {

// The order of these columns is the index order ReadAccount reads (id at 0 through updated_at at
// 25). Adding or moving a column means changing both.
constexpr std::string_view kColumns = R"sql(
    id, project_id, label, kind, scheme, username, password_enc, api_key_enc, api_key_header,
    api_key_in, token_enc, refresh_token_enc, expires_at, oauth_config_json, totp_secret_enc,
    totp_param, login_endpoint_id, login_body_template, token_path, user_json, cookies_json,
    headers_json, is_default, sort_order, created_at, updated_at)sql";

std::string SelectSql(std::string_view tail) {
  return "SELECT " + std::string(kColumns) + " FROM project_accounts " + std::string(tail);
}

// An absent expiry is stored as SQL NULL rather than as a formatted time.
std::optional<std::string> OptionalTime(const std::optional<TimePoint>& time) {
  if (!time) return std::nullopt;
  return FormatDbTime(*time);
}

// Text that does not parse yields the zero TimePoint instead of failing the whole read.
TimePoint ReadTime(const std::string& text) { return ParseDbTime(text).value_or(TimePoint{}); }

ProjectAccount ReadAccount(const Statement& stmt) {
  ProjectAccount a;
  a.id = stmt.Text(0);
  a.project_id = stmt.Text(1);
  a.label = stmt.Text(2);
  a.kind = stmt.Text(3);
  a.scheme = stmt.Text(4);
  a.username = stmt.Text(5);
  a.password_enc = stmt.Text(6);
  a.api_key_enc = stmt.Text(7);
  a.api_key_header = stmt.Text(8);
  a.api_key_in = stmt.Text(9);
  a.token_enc = stmt.Text(10);
  a.refresh_token_enc = stmt.Text(11);
  // A NULL column leaves expires_at empty; text that does not parse also leaves it empty, because
  // ParseDbTime's result is assigned directly.
  if (auto text = stmt.OptionalText(12)) a.expires_at = ParseDbTime(*text);
  a.oauth_config_json = stmt.Text(13);
  a.totp_secret_enc = stmt.Text(14);
  a.totp_param = stmt.Text(15);
  a.login_endpoint_id = stmt.Text(16);
  a.login_body_template = stmt.Text(17);
  a.token_path = stmt.Text(18);
  a.user_json = stmt.Text(19);
  a.cookies_json = stmt.Text(20);
  a.headers_json = stmt.Text(21);
  a.is_default = stmt.Int(22) != 0;
  a.sort_order = stmt.Int(23);
  a.created_at = ReadTime(stmt.Text(24));
  a.updated_at = ReadTime(stmt.Text(25));
  return a;
}

// arg is bound to the query's single placeholder. No row gives an empty optional, not an error;
// only the first row is read.
Result<std::optional<ProjectAccount>> QueryOne(Database& db, const std::string& sql,
                                               const std::string& arg) {
  auto stmt = TRY(db.Prepare(sql));
  stmt.BindAll(arg);
  if (!TRY(stmt.Step())) return std::optional<ProjectAccount>();
  return std::optional<ProjectAccount>(ReadAccount(stmt));
}

}  // namespace

SqlAccountRepository::SqlAccountRepository(Database& db, const Clock& clock)
    : db_(db), clock_(clock) {}

Status SqlAccountRepository::Delete(const std::string& id) {
  return db_.Execute("DELETE FROM project_accounts WHERE id = ?", id);
}

Result<std::optional<ProjectAccount>> SqlAccountRepository::Get(const std::string& id) {
  return QueryOne(db_, SelectSql("WHERE id = ?"), id);
}

// Example: account A has sort_order 0 and is not marked, while B has sort_order 1 and is marked.
// is_default = 1 sorts B first, so B is returned. With none marked, A comes first by sort_order,
// and ties fall back to created_at.
Result<std::optional<ProjectAccount>> SqlAccountRepository::GetDefault(
    const std::string& project_id) {
  // The marked account, else the first in the list: one query, as every
  // request asks.
  return QueryOne(db_,
                  SelectSql("WHERE project_id = ? ORDER BY is_default = 1 DESC, sort_order ASC, "
                            "created_at ASC LIMIT 1"),
                  project_id);
}

// Ordered as in GetDefault, without the default mark: by sort_order, then by creation time.
Result<std::vector<ProjectAccount>> SqlAccountRepository::List(const std::string& project_id) {
  auto stmt =
      TRY(db_.Prepare(SelectSql("WHERE project_id = ? ORDER BY sort_order ASC, created_at ASC")));
  stmt.BindAll(project_id);
  std::vector<ProjectAccount> accounts;
  while (TRY(stmt.Step())) accounts.push_back(ReadAccount(stmt));
  return accounts;
}

Status SqlAccountRepository::Save(const ProjectAccount& a) {
  TimePoint now = clock_.Now();
  // A zero created_at means a new account and is stamped with now. On a conflict the update clause
  // ignores this value anyway.
  TimePoint created = a.created_at == TimePoint{} ? now : a.created_at;
  // The conflict update leaves id, project_id and created_at as stored.
  return ProjectMustExist(db_.Execute(
      R"sql(
    INSERT INTO project_accounts (id, project_id, label, kind, scheme, username, password_enc,
        api_key_enc, api_key_header, api_key_in, token_enc, refresh_token_enc, expires_at,
        oauth_config_json, totp_secret_enc, totp_param, login_endpoint_id, login_body_template,
        token_path, user_json, cookies_json, headers_json, is_default, sort_order, created_at,
        updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
    ON CONFLICT(id) DO UPDATE SET
      label = excluded.label,
      kind = excluded.kind,
      scheme = excluded.scheme,
      username = excluded.username,
      password_enc = excluded.password_enc,
      api_key_enc = excluded.api_key_enc,
      api_key_header = excluded.api_key_header,
      api_key_in = excluded.api_key_in,
      token_enc = excluded.token_enc,
      refresh_token_enc = excluded.refresh_token_enc,
      expires_at = excluded.expires_at,
      oauth_config_json = excluded.oauth_config_json,
      totp_secret_enc = excluded.totp_secret_enc,
      totp_param = excluded.totp_param,
      login_endpoint_id = excluded.login_endpoint_id,
      login_body_template = excluded.login_body_template,
      token_path = excluded.token_path,
      user_json = excluded.user_json,
      cookies_json = excluded.cookies_json,
      headers_json = excluded.headers_json,
      is_default = excluded.is_default,
      sort_order = excluded.sort_order,
      updated_at = excluded.updated_at)sql",
      a.id, a.project_id, a.label, a.kind, a.scheme, a.username, a.password_enc, a.api_key_enc,
      a.api_key_header, a.api_key_in, a.token_enc, a.refresh_token_enc, OptionalTime(a.expires_at),
      a.oauth_config_json, a.totp_secret_enc, a.totp_param, a.login_endpoint_id,
      a.login_body_template, a.token_path, a.user_json, a.cookies_json, a.headers_json,
      a.is_default, a.sort_order, FormatDbTime(created), FormatDbTime(now)));
}

Status SqlAccountRepository::SetDefault(const std::string& project_id,
                                        const std::string& account_id) {
  // One transaction, so no reader sees two defaults or none mid-switch.
  auto tx = TRY(db_.Begin());
  // Clears every mark of the project first, so after the second update at most one account is
  // marked.
  TRY(db_.Execute("UPDATE project_accounts SET is_default = 0 WHERE project_id = ?", project_id));
  // The project_id condition keeps an account of another project from being marked.
  TRY(db_.Execute(
      "UPDATE project_accounts SET is_default = 1, updated_at = ? WHERE id = ? AND project_id = ?",
      FormatDbTime(clock_.Now()), account_id, project_id));
  return tx.Commit();
}

}  // namespace norvale
