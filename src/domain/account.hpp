// Accounts (stored credential sets of a project, one of which may be its
// default) and the legacy single login record per project, with their
// repository interfaces. The App holds the interfaces; src/repository has
// the SQL implementations.
//
// Secrets arrive here already encrypted by the vault: the fields ending in
// `_enc` (and ProjectAuth::token) hold vault text or "", and the
// repositories never encrypt, decrypt or log them.
//
// Every repository may be called from any thread; the one database
// connection orders the statements.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.hpp"
#include "util/result.hpp"

namespace norvale {

// "bearer", "login", "basic", "apikey" or "oauth2".
using AccountKind = std::string;
inline constexpr std::string_view kAccountBearer = "bearer";
inline constexpr std::string_view kAccountLogin = "login";
inline constexpr std::string_view kAccountBasic = "basic";
inline constexpr std::string_view kAccountAPIKey = "apikey";
inline constexpr std::string_view kAccountOAuth2 = "oauth2";

// "header" or "query".
using APIKeyLocation = std::string;
inline constexpr std::string_view kAPIKeyInHeader = "header";
inline constexpr std::string_view kAPIKeyInQuery = "query";

// One row of project_accounts, fields in column order.
struct ProjectAccount {
  std::string id;
  std::string project_id;
  std::string label;
  AccountKind kind;
  std::string scheme;
  std::string username;
  std::string password_enc;
  std::string api_key_enc;
  std::string api_key_header;
  APIKeyLocation api_key_in;
  std::string token_enc;
  std::string refresh_token_enc;
  std::optional<TimePoint> expires_at;
  std::string oauth_config_json;
  std::string totp_secret_enc;
  std::string totp_param;
  std::string login_endpoint_id;
  std::string login_body_template;
  std::string token_path;
  std::string user_json;
  std::string cookies_json;
  std::string headers_json;
  bool is_default = false;
  int64_t sort_order = 0;
  TimePoint created_at{};
  TimePoint updated_at{};
};

// One row of project_auth, fields in column order. `token` is vault text
// (or a plain token stored before encryption existed).
struct ProjectAuth {
  std::string project_id;
  std::string scheme;
  std::string token;
  std::string token_path;
  std::string user_json;
  std::string cookies_json;
  std::string headers_json;
  std::optional<TimePoint> expires_at;
  std::string captured_from_endpoint;
  TimePoint captured_at{};
  TimePoint updated_at{};
};

class AccountRepository {
 public:
  virtual ~AccountRepository() = default;
  // A missing row is not an error.
  virtual Status Delete(const std::string& id) = 0;
  virtual Result<std::optional<ProjectAccount>> Get(const std::string& id) = 0;
  // The account marked default, else the first in List order, else none.
  virtual Result<std::optional<ProjectAccount>> GetDefault(const std::string& project_id) = 0;
  // Ordered by sort order, then creation time.
  virtual Result<std::vector<ProjectAccount>> List(const std::string& project_id) = 0;
  // Upsert by ID of every column; keeps the stored creation time. Does not
  // touch other accounts' default flag. A label already used in the project
  // fails with the database's unique-constraint error.
  virtual Status Save(const ProjectAccount& account) = 0;
  // Makes the account the project's only default, in one transaction; an
  // account of another project leaves the project with none.
  virtual Status SetDefault(const std::string& project_id, const std::string& account_id) = 0;
};

class AuthRepository {
 public:
  virtual ~AuthRepository() = default;
  virtual Status Clear(const std::string& project_id) = 0;
  virtual Result<std::optional<ProjectAuth>> Get(const std::string& project_id) = 0;
  // Upsert by project ID; a zero captured_at becomes now.
  virtual Status Save(const ProjectAuth& auth) = 0;
};

}  // namespace norvale
