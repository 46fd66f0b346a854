// The records that accounts and the legacy project login cross to and from
// the user interface with. Secrets go out only as flags and short previews,
// except in AccountSecretsDTO (the explicit reveal).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/endpoint.hpp"
#include "core/http.hpp"
#include "util/clock.hpp"

namespace norvale {

struct OAuthConfigDTO {
  std::string grant_type;
  std::string token_url;
  std::string client_id;
  bool has_secret = false;
  std::vector<std::string> scopes;
  std::string audience;
  std::string username;
};

struct ProjectAccountDTO {
  std::string id;
  std::string project_id;
  std::string label;
  std::string kind;
  std::string scheme;
  std::string username;
  bool has_password = false;
  bool has_api_key = false;
  std::string api_key_header;
  std::string api_key_in;
  bool has_token = false;
  std::string token_preview;
  bool has_refresh_token = false;
  std::optional<TimePoint> expires_at;
  std::optional<OAuthConfigDTO> oauth;
  bool has_totp = false;
  std::string totp_param;
  std::string login_endpoint_id;
  std::string login_body_template;
  std::string token_path;
  std::string user_json;           // "user": the stored object, left out unless it is one
  std::string extra_headers_json;  // "extraHeaders": left out unless it parses
  bool has_cookies = false;
  bool is_default = false;
  int64_t sort_order = 0;
  TimePoint created_at{};
  TimePoint updated_at{};
};

// Optional fields are three-way: absent (or null) keeps what is stored, a
// value replaces it, and for secrets an empty value clears it.
struct SaveOAuthInput {
  std::string grant_type;
  std::string token_url;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::vector<std::string> scopes;
  std::string audience;
  std::string username;
};

struct SaveAccountInput {
  std::string id;
  std::string project_id;
  std::string label;
  std::string kind;
  std::string scheme;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> api_key;
  std::string api_key_header;
  std::string api_key_in;
  std::optional<std::string> token;
  std::optional<std::string> refresh_token;
  std::optional<SaveOAuthInput> oauth;
  std::optional<std::string> totp_secret;
  std::string totp_param;
  std::string login_endpoint_id;
  std::string login_body_template;
  std::string token_path;
  std::optional<std::map<std::string, std::string>> extra_headers;
  bool is_default = false;
  int64_t sort_order = 0;
  std::optional<TimePoint> expires_at;
  std::optional<std::string> user_json;  // "user", kept as compact JSON text
};

struct AccountSecretsDTO {
  std::string username;
  std::string password;
  std::string token;
  std::string api_key;
};

struct ProjectAuthState {
  std::string project_id;
  std::string scheme;
  bool has_token = false;
  std::string token_preview;
  std::string token_path;
  std::optional<AuthUser> user;
  bool has_cookies = false;
  std::optional<TimePoint> expires_at;
  std::string captured_from_endpoint;
  TimePoint captured_at{};
};

struct SetProjectAuthInput {
  std::string project_id;
  std::string scheme;
  std::string token;
};

void to_json(nlohmann::json& json, const OAuthConfigDTO& value);
void to_json(nlohmann::json& json, const ProjectAccountDTO& value);
void from_json(const nlohmann::json& json, SaveOAuthInput& value);
void from_json(const nlohmann::json& json, SaveAccountInput& value);
void to_json(nlohmann::json& json, const AccountSecretsDTO& value);
void to_json(nlohmann::json& json, const ProjectAuthState& value);
void from_json(const nlohmann::json& json, SetProjectAuthInput& value);

// "secret12" whole when at most 12 bytes, else the first 6, "…" and the
// last 4 (never cutting a UTF-8 character in two).
std::string TokenPreview(const std::string& token);

// The token at a dotted path of a JSON body ("data.token"): objects only,
// one key per segment, and a non-empty string at the end; else "".
std::string ExtractTokenAtPath(const std::string& body, const std::string& path);

}  // namespace norvale
