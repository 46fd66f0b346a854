// Accounts and the legacy project login: the management operations, the
// choice of credentials for a request, and the capture of a login answer.
//
// Secrets are decrypted only on the way into a request or through
// GetAccountSecrets; everything else sees flags and previews, and nothing
// here logs a secret.
#include "app/account_types.hpp"
#include "app/app.hpp"
#include "app/operations.hpp"
#include "auth/resolver.hpp"
#include "auth/totp.hpp"
#include "bridge/dispatcher.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace norvale {
namespace {

// Error text returned by the operations that need the account repository, and in some cases the
// vault, when that part was not set up.
constexpr std::string_view kNotInitialized = "accounts subsystem not initialized";

template <class T>
void PutIfNotEmpty(Json& json, const char* key, const T& value) {
  // Leaves the key out of the JSON entirely for an empty value, so the front sees an absent field
  // rather than an empty string or list.
  if (!value.empty()) json[key] = value;
}

// A missing key and an explicit null both give nullopt; any other non-string value makes get throw
// a JSON error.
std::optional<std::string> OptionalText(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::string TextOr(const Json& json, const char* key) { return OptionalText(json, key).value_or(""); }

// Only an empty or whitespace-only text and the exact "[]" count as no cookies; for example "  []
// " trims to "[]" and is reported as none.
bool HasCookies(const std::string& cookies_json) {
  std::string_view text = TrimSpace(cookies_json);
  return !text.empty() && text != "[]";
}

// A malformed cookie list gives an empty vector with no error, so a bad stored value sends no
// cookies instead of failing the request.
std::vector<HttpCookie> ParseCookies(const std::string& cookies_json) {
  if (TrimSpace(cookies_json).empty()) return {};
  try {
    return Json::parse(cookies_json).get<std::vector<HttpCookie>>();
  } catch (const std::exception&) {
    return {};
  }
}

// Parses the stored JSON object of header name to value; empty or malformed text yields no
// headers, with no error.
std::map<std::string, std::string> ParseHeaders(const std::string& headers_json) {
  if (TrimSpace(headers_json).empty()) return {};
  try {
    return Json::parse(headers_json).get<std::map<std::string, std::string>>();
  } catch (const std::exception&) {
    return {};
  }
}

// Sets the header only when the caller has none of exactly that name, and
// the query parameter whenever one is given.
void ApplyInjection(const HeaderInjection& injection, AppliedAuth& out) {
  // The header needs both a name and a value and is skipped if out already has that exact name, so
  // a header the caller set wins over the credential's.
  if (!injection.header.empty() && !injection.value.empty() && !out.headers.contains(injection.header)) {
    out.headers[injection.header] = injection.value;
  }
  // A query pair, unlike a header, overwrites any value already in out.query under the same key.
  if (!injection.query_key.empty() && !injection.query_value.empty()) {
    out.query[injection.query_key] = injection.query_value;
  }
}

void AddAbsentHeaders(const std::string& headers_json, AppliedAuth& out) {
  // try_emplace keeps any header already present, whether from the caller or from an earlier
  // injection, so stored extra headers only fill gaps.
  for (auto& [name, value] : ParseHeaders(headers_json)) out.headers.try_emplace(name, value);
}

// The user as the log may show it: identity only, never the raw object
// (a login answer's user record can carry tokens of its own).
std::string UserSummary(const std::optional<AuthUser>& user) {
  // Builds the text by hand from three fields so no other part of the user record reaches the log.
  if (!user) return "<nil>";
  return "{id:" + user->id + " name:" + user->name + " email:" + user->email + "}";
}

}  // namespace

// ---- JSON forms ----------------------------------------------------------

void to_json(Json& json, const OAuthConfigDTO& v) {
  json = Json{{"grantType", v.grant_type},
              {"tokenUrl", v.token_url},
              {"clientId", v.client_id},
              {"hasSecret", v.has_secret}};
  PutIfNotEmpty(json, "scopes", v.scopes);
  PutIfNotEmpty(json, "audience", v.audience);
  PutIfNotEmpty(json, "username", v.username);
}

void to_json(Json& json, const ProjectAccountDTO& v) {
  // Secrets appear only as has* flags; the token is shown at most as its shortened preview, added
  // below when non-empty.
  json = Json{{"id", v.id},
              {"projectID", v.project_id},
              {"label", v.label},
              {"kind", v.kind},
              {"scheme", v.scheme},
              {"username", v.username},
              {"hasPassword", v.has_password},
              {"hasApiKey", v.has_api_key},
              {"apiKeyHeader", v.api_key_header},
              {"apiKeyIn", v.api_key_in},
              {"hasToken", v.has_token},
              {"hasRefreshToken", v.has_refresh_token},
              {"hasTotp", v.has_totp},
              {"totpParam", v.totp_param},
              {"loginEndpointId", v.login_endpoint_id},
              {"loginBodyTemplate", v.login_body_template},
              {"tokenPath", v.token_path},
              {"hasCookies", v.has_cookies},
              {"isDefault", v.is_default},
              {"sortOrder", v.sort_order},
              {"createdAt", FormatRfc3339(v.created_at)},
              {"updatedAt", FormatRfc3339(v.updated_at)}};
  PutIfNotEmpty(json, "tokenPreview", v.token_preview);
  if (v.expires_at) json["expiresAt"] = FormatRfc3339(*v.expires_at);
  if (v.oauth) json["oauth"] = *v.oauth;
  if (!v.user_json.empty()) {
    // Non-throwing parse: a stored user text that is invalid JSON or not an object is simply left
    // out of the output.
    Json user = Json::parse(v.user_json, nullptr, /*allow_exceptions=*/false);
    if (user.is_object()) json["user"] = std::move(user);
  }
  if (!v.extra_headers_json.empty()) {
    // Unlike the user, any valid JSON value is passed through as extraHeaders; only text that
    // fails to parse is dropped.
    Json headers = Json::parse(v.extra_headers_json, nullptr, /*allow_exceptions=*/false);
    if (!headers.is_discarded()) json["extraHeaders"] = std::move(headers);
  }
}

void from_json(const Json& json, SaveOAuthInput& v) {
  // Resets to defaults first so fields absent from the JSON do not keep values from a previous use
  // of v.
  v = SaveOAuthInput{};
  v.grant_type = TextOr(json, "grantType");
  v.token_url = TextOr(json, "tokenUrl");
  v.client_id = TextOr(json, "clientId");
  // Kept optional so the save can tell "secret not sent, keep the stored one" (nullopt) from
  // "secret sent" (a value).
  v.client_secret = OptionalText(json, "clientSecret");
  if (auto it = json.find("scopes"); it != json.end() && !it->is_null()) {
    if (it->is_string()) {
      // A form field may hand the scopes over as one text: "read write".
      std::string word;
      // The appended space flushes the last word; for example "read, write  admin" splits on
      // spaces and commas into read, write, admin, with empty pieces skipped.
      for (char c : it->get_ref<const std::string&>() + " ") {
        if (IsSpace(c) || c == ',') {
          if (!word.empty()) v.scopes.push_back(std::move(word));
          word.clear();
        } else {
          word += c;
        }
      }
    } else {
      // The array form is taken as is; a value that is neither a string nor a string array makes
      // get throw.
      v.scopes = it->get<std::vector<std::string>>();
    }
  }
  v.audience = TextOr(json, "audience");
  v.username = TextOr(json, "username");
}

void from_json(const Json& json, SaveAccountInput& v) {
  v = SaveAccountInput{};
  v.id = TextOr(json, "id");
  v.project_id = TextOr(json, "projectID");
  v.label = TextOr(json, "label");
  v.kind = TextOr(json, "kind");
  v.scheme = TextOr(json, "scheme");
  v.username = TextOr(json, "username");
  // Each secret is optional so that SaveProjectAccount replaces only the ones the form actually
  // sent.
  v.password = OptionalText(json, "password");
  v.api_key = OptionalText(json, "apiKey");
  v.api_key_header = TextOr(json, "apiKeyHeader");
  v.api_key_in = TextOr(json, "apiKeyIn");
  v.token = OptionalText(json, "token");
  v.refresh_token = OptionalText(json, "refreshToken");
  if (auto it = json.find("oauth"); it != json.end() && !it->is_null()) v.oauth = it->get<SaveOAuthInput>();
  v.totp_secret = OptionalText(json, "totpSecret");
  v.totp_param = TextOr(json, "totpParam");
  v.login_endpoint_id = TextOr(json, "loginEndpointId");
  v.login_body_template = TextOr(json, "loginBodyTemplate");
  v.token_path = TextOr(json, "tokenPath");
  if (auto it = json.find("extraHeaders"); it != json.end() && !it->is_null()) {
    v.extra_headers = it->get<std::map<std::string, std::string>>();
  }
  // Absent or null leaves the reset default in place; a present non-boolean throws during
  // conversion.
  if (auto it = json.find("isDefault"); it != json.end() && !it->is_null()) v.is_default = it->get<bool>();
  if (auto it = json.find("sortOrder"); it != json.end() && !it->is_null()) v.sort_order = it->get<int64_t>();
  if (auto text = OptionalText(json, "expiresAt"); text && !text->empty()) {
    v.expires_at = ParseDbTime(*text);
    // An expiry that cannot be parsed rejects the whole input with a JSON error instead of
    // silently saving no expiry; an empty text leaves it unset.
    if (!v.expires_at) throw Json::other_error::create(501, "expiresAt is not an RFC 3339 time", &json);
  }
  // The user object is carried as its serialized JSON text, which is the form the account row
  // stores.
  if (auto it = json.find("user"); it != json.end() && !it->is_null()) v.user_json = it->dump();
}

void to_json(Json& json, const AccountSecretsDTO& v) {
  // Only username is always present; the three secrets are omitted when empty, which is how an
  // undecryptable secret disappears.
  json = Json{{"username", v.username}};
  PutIfNotEmpty(json, "password", v.password);
  PutIfNotEmpty(json, "token", v.token);
  PutIfNotEmpty(json, "apiKey", v.api_key);
}

void to_json(Json& json, const ProjectAuthState& v) {
  json = Json{{"projectID", v.project_id},
              {"scheme", v.scheme},
              {"hasToken", v.has_token},
              {"hasCookies", v.has_cookies},
              {"capturedAt", FormatRfc3339(v.captured_at)}};
  PutIfNotEmpty(json, "tokenPreview", v.token_preview);
  PutIfNotEmpty(json, "tokenPath", v.token_path);
  if (v.user) json["user"] = *v.user;
  if (v.expires_at) json["expiresAt"] = FormatRfc3339(*v.expires_at);
  PutIfNotEmpty(json, "capturedFromEndpoint", v.captured_from_endpoint);
}

void from_json(const Json& json, SetProjectAuthInput& v) {
  v = SetProjectAuthInput{};
  v.project_id = TextOr(json, "projectID");
  v.scheme = TextOr(json, "scheme");
  v.token = TextOr(json, "token");
}

std::string TokenPreview(const std::string& token) {
  // Tokens of 12 bytes or fewer are shown whole, since cutting them would leave little hidden.
  if (token.size() <= 12) return token;
  // Widen the cuts to whole UTF-8 characters so the preview stays text.
  auto is_continuation = [&](size_t i) { return (static_cast<unsigned char>(token[i]) & 0xC0) == 0x80; };
  // Keeps the first 6 and last 4 bytes; for "abcdefghijklmnop" (16 bytes) head is 6, tail is 12,
  // giving "abcdef…mnop".
  size_t head = 6;
  while (head < token.size() && is_continuation(head)) ++head;
  size_t tail = token.size() - 4;
  while (tail > head && is_continuation(tail)) --tail;
  // If widening the cuts made them meet, there is nothing left to elide and the token is returned
  // unshortened.
  if (tail <= head) return token;
  return token.substr(0, head) + "\u2026" + token.substr(tail);
}

// Walks a dot path through nested objects only; for path "data.token" and body
// {"data":{"token":"x"}} it returns "x", while a missing key, a non-object step (such as an array)
// or a non-string leaf gives "".
std::string ExtractTokenAtPath(const std::string& body, const std::string& path) {
  if (path.empty()) return "";
  Json node = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (node.is_discarded()) return "";
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!node.is_object()) return "";
    auto it = node.find(key);
    if (it == node.end()) return "";
    // Copying the child out first keeps it alive while node, which owns it, is overwritten by the
    // move on the next line.
    Json next = *it;
    node = std::move(next);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!node.is_string()) return "";
  return node.get<std::string>();
}

// ---- registration --------------------------------------------------------

void RegisterAccountOperations(App& app, Dispatcher& d) {
  // Every lambda captures the App by reference, so the App must outlive the dispatcher and any
  // call still running through it.
  d.Bind("ListProjectAccounts", [&app](std::string project_id) { return app.ListProjectAccounts(project_id); });
  d.Bind("SaveProjectAccount", [&app](SaveAccountInput input) { return app.SaveProjectAccount(input); });
  d.Bind("SetDefaultProjectAccount", [&app](std::string project_id, std::string account_id) {
    return app.SetDefaultProjectAccount(project_id, account_id);
  });
  d.Bind("DeleteProjectAccount", [&app](std::string account_id) { return app.DeleteProjectAccount(account_id); });
  d.Bind("GetAccountSecrets", [&app](std::string account_id) { return app.GetAccountSecrets(account_id); });
  d.Bind("GenerateAccountTOTP", [&app](std::string account_id) { return app.GenerateAccountTOTP(account_id); });
  d.Bind("RefreshAccountToken", [&app](std::string account_id) { return app.RefreshAccountToken(account_id); });
  d.Bind("GetProjectAuth", [&app](std::string project_id) { return app.GetProjectAuth(project_id); });
  d.Bind("ClearProjectAuth", [&app](std::string project_id) { return app.ClearProjectAuth(project_id); });
  d.Bind("SetProjectAuthManual", [&app](SetProjectAuthInput input) { return app.SetProjectAuthManual(input); });
  d.Bind("UpdateProjectAuthRoutes", [&app](std::string project_id, std::string login_endpoint_id,
                                           std::string logout_endpoint_id, std::string login_token_path) {
    return app.UpdateProjectAuthRoutes(project_id, login_endpoint_id, logout_endpoint_id, login_token_path);
  });
}

// ---- helpers -------------------------------------------------------------

ProjectAccountDTO App::AccountDTO(const ProjectAccount& a) const {
  // Builds the front's view of an account: presence flags and a token preview replace the
  // encrypted fields, which never leave this method.
  ProjectAccountDTO dto;
  dto.id = a.id;
  dto.project_id = a.project_id;
  dto.label = a.label;
  dto.kind = a.kind;
  dto.scheme = a.scheme;
  dto.username = a.username;
  dto.has_password = !a.password_enc.empty();
  dto.has_api_key = !a.api_key_enc.empty();
  dto.api_key_header = a.api_key_header;
  dto.api_key_in = a.api_key_in;
  dto.has_token = !a.token_enc.empty();
  // A token that cannot be decrypted still shows hasToken true but gets no preview.
  if (auto token = DecryptStored(a.token_enc); token && !token->empty()) dto.token_preview = TokenPreview(*token);
  dto.has_refresh_token = !a.refresh_token_enc.empty();
  dto.expires_at = a.expires_at;
  if (!a.oauth_config_json.empty()) {
    try {
      // Only the client secret's presence is exposed; the stored (encrypted) secret itself is not
      // copied into the DTO.
      OAuth2Config config = Json::parse(a.oauth_config_json).get<OAuth2Config>();
      dto.oauth = OAuthConfigDTO{config.grant_type, config.token_url,      config.client_id, !config.client_secret.empty(),
                                 config.scopes,     config.audience,       config.username};
    } catch (const std::exception&) {
      // An unreadable configuration shows as none.
    }
  }
  dto.has_totp = !a.totp_secret_enc.empty();
  dto.totp_param = a.totp_param;
  dto.login_endpoint_id = a.login_endpoint_id;
  dto.login_body_template = a.login_body_template;
  dto.token_path = a.token_path;
  dto.user_json = a.user_json;
  dto.extra_headers_json = a.headers_json;
  dto.has_cookies = HasCookies(a.cookies_json);
  dto.is_default = a.is_default;
  dto.sort_order = a.sort_order;
  dto.created_at = a.created_at;
  dto.updated_at = a.updated_at;
  return dto;
}

std::optional<std::string> App::DecryptStored(const std::string& stored) const {
  // With a vault, a failed decryption yields nullopt rather than the stored text.
  if (vault_ != nullptr) {
    auto plain = vault_->Decrypt(stored);
    if (!plain) return std::nullopt;
    return std::move(*plain);
  }
  // Without the vault only values stored before encryption are readable.
  if (stored.starts_with(kVaultPrefix)) return std::nullopt;
  return stored;
}

Result<bool> App::MigrateLegacyAuth(const std::string& project_id) {
  // Returns true only after a new default account was written from the project's legacy login
  // record; false means there was nothing to carry over.
  auto legacy = TRY(auth_->Get(project_id));
  if (!legacy) return false;
  bool has_headers = !ParseHeaders(legacy->headers_json).empty();
  // A legacy record with no token, no cookies and no headers has nothing worth an account and is
  // left alone.
  if (legacy->token.empty() && !HasCookies(legacy->cookies_json) && !has_headers) return false;
  std::string token_enc;
  if (!legacy->token.empty()) {
    // A token cannot be carried into an account without the vault.
    if (vault_ == nullptr) return false;
    // The legacy token is decrypted and sealed again into the account's field; a failure of either
    // step aborts the migration with that error.
    std::string token = TRY(vault_->Decrypt(legacy->token));
    token_enc = TRY(vault_->Encrypt(token));
  }
  ProjectAccount account;
  account.id = NewUuid();
  account.project_id = project_id;
  account.label = "Default";
  account.kind = std::string(kAccountBearer);
  account.scheme = legacy->scheme.empty() ? "Bearer" : legacy->scheme;
  account.token_enc = std::move(token_enc);
  account.token_path = legacy->token_path;
  account.user_json = legacy->user_json;
  account.cookies_json = legacy->cookies_json;
  account.headers_json = legacy->headers_json;
  account.expires_at = legacy->expires_at;
  account.is_default = true;
  // created_at takes the legacy capture time so the migrated account keeps the age of the original
  // login.
  account.created_at = legacy->captured_at;
  TRY(accounts_->Save(account));
  return true;
}

// ---- operations ----------------------------------------------------------

Result<std::vector<ProjectAccountDTO>> App::ListProjectAccounts(const std::string& project_id) {
  if (project_id.empty()) return Fail("project id required");
  // With no account repository, listing is not an error: the project simply has no accounts.
  if (accounts_ == nullptr) return std::vector<ProjectAccountDTO>();
  auto accounts = TRY(accounts_->List(project_id));
  // The first listing of a project without accounts converts its legacy login; a failing migration
  // is only logged, and the empty list is returned.
  if (accounts.empty()) {
    auto migrated = MigrateLegacyAuth(project_id);
    if (!migrated) Log("migrate legacy auth: {}", migrated.error().message);
    // Re-lists after a successful migration so the new account comes back with its stored
    // timestamps and ordering.
    if (migrated && *migrated) accounts = TRY(accounts_->List(project_id));
  }
  std::vector<ProjectAccountDTO> out;
  out.reserve(accounts.size());
  for (const auto& a : accounts) out.push_back(AccountDTO(a));
  return out;
}

Result<std::optional<ProjectAccountDTO>> App::SaveProjectAccount(const SaveAccountInput& in) {
  if (accounts_ == nullptr || vault_ == nullptr) return Fail(std::string(kNotInitialized));
  if (in.project_id.empty()) return Fail("project id required");
  std::string label(TrimSpace(in.label));
  if (label.empty()) return Fail("label required");

  std::string id(TrimSpace(in.id));
  std::optional<ProjectAccount> stored;
  // Loading the existing row lets the save keep its secrets and created_at; an id with no stored
  // row creates a new account under that id.
  if (!id.empty()) stored = TRY(accounts_->Get(id));

  ProjectAccount a;
  a.id = id.empty() ? NewUuid() : id;
  a.project_id = in.project_id;
  a.label = label;
  a.kind = std::string(TrimSpace(in.kind));
  if (a.kind.empty()) a.kind = std::string(kAccountBearer);
  a.scheme = std::string(TrimSpace(in.scheme));
  a.username = std::string(TrimSpace(in.username));
  a.api_key_header = std::string(TrimSpace(in.api_key_header));
  a.api_key_in = std::string(TrimSpace(in.api_key_in));
  // An API key with no stated location defaults to a header.
  if (a.api_key_in.empty()) a.api_key_in = std::string(kAPIKeyInHeader);
  a.totp_param = std::string(TrimSpace(in.totp_param));
  a.login_endpoint_id = std::string(TrimSpace(in.login_endpoint_id));
  a.token_path = std::string(TrimSpace(in.token_path));
  a.login_body_template = in.login_body_template;
  a.is_default = in.is_default;
  a.sort_order = in.sort_order;
  a.expires_at = in.expires_at;
  // Start from the stored secrets and JSON blobs so that fields the form did not send survive the
  // save unchanged.
  if (stored) {
    a.created_at = stored->created_at;
    a.password_enc = stored->password_enc;
    a.api_key_enc = stored->api_key_enc;
    a.token_enc = stored->token_enc;
    a.refresh_token_enc = stored->refresh_token_enc;
    a.totp_secret_enc = stored->totp_secret_enc;
    a.oauth_config_json = stored->oauth_config_json;
    a.user_json = stored->user_json;
    a.cookies_json = stored->cookies_json;
    a.headers_json = stored->headers_json;
  }
  // Present secrets replace (an empty one clears: it encrypts to "").
  if (in.password) a.password_enc = TRY(vault_->Encrypt(*in.password));
  if (in.api_key) a.api_key_enc = TRY(vault_->Encrypt(*in.api_key));
  if (in.token) a.token_enc = TRY(vault_->Encrypt(*in.token));
  if (in.refresh_token) a.refresh_token_enc = TRY(vault_->Encrypt(*in.refresh_token));
  if (in.totp_secret) a.totp_secret_enc = TRY(vault_->Encrypt(*in.totp_secret));

  if (in.oauth) {
    // The client secret starts empty and is filled either from the new input (sealed) or from the
    // stored configuration, which keeps the already-sealed value as it is.
    OAuth2Config config{in.oauth->grant_type, in.oauth->token_url, in.oauth->client_id, "",
                        in.oauth->scopes,     in.oauth->audience,  in.oauth->username};
    if (in.oauth->client_secret) {
      config.client_secret = TRY(vault_->Encrypt(*in.oauth->client_secret));
    } else if (stored && !stored->oauth_config_json.empty()) {
      try {
        config.client_secret = Json::parse(stored->oauth_config_json).get<OAuth2Config>().client_secret;
      } catch (const std::exception&) {
        // The stored configuration is unreadable: no secret to keep.
      }
    }
    a.oauth_config_json = Json(config).dump();
  }
  if (in.user_json) a.user_json = *in.user_json;
  if (in.extra_headers) a.headers_json = Json(*in.extra_headers).dump();

  TRY(accounts_->Save(a));
  // Marked default only after the row exists, so SetDefault can find it.
  if (a.is_default) TRY(accounts_->SetDefault(a.project_id, a.id));
  // Re-reads the row so the reply shows what the repository actually stored; a row that vanished
  // meanwhile gives an empty optional.
  auto saved = TRY(accounts_->Get(a.id));
  if (!saved) return std::optional<ProjectAccountDTO>();
  return std::optional<ProjectAccountDTO>(AccountDTO(*saved));
}

Status App::SetDefaultProjectAccount(const std::string& project_id, const std::string& account_id) {
  if (accounts_ == nullptr) return Fail(std::string(kNotInitialized));
  return accounts_->SetDefault(project_id, account_id);
}

Status App::DeleteProjectAccount(const std::string& account_id) {
  if (accounts_ == nullptr) return Fail(std::string(kNotInitialized));
  return accounts_->Delete(account_id);
}

Result<std::optional<AccountSecretsDTO>> App::GetAccountSecrets(const std::string& account_id) {
  if (accounts_ == nullptr || vault_ == nullptr) return Fail(std::string(kNotInitialized));
  auto account = TRY(accounts_->Get(account_id));
  if (!account) return std::optional<AccountSecretsDTO>();
  AccountSecretsDTO secrets;
  secrets.username = account->username;
  // A secret that no longer decrypts (another machine's key) is left out.
  secrets.password = vault_->Decrypt(account->password_enc).value_or("");
  secrets.token = vault_->Decrypt(account->token_enc).value_or("");
  secrets.api_key = vault_->Decrypt(account->api_key_enc).value_or("");
  return std::optional<AccountSecretsDTO>(std::move(secrets));
}

Result<std::string> App::GenerateAccountTOTP(const std::string& account_id) {
  if (accounts_ == nullptr || vault_ == nullptr) return Fail(std::string(kNotInitialized));
  auto account = TRY(accounts_->Get(account_id));
  // A missing account or one with no TOTP secret gives an empty code, not an error; a secret that
  // fails to decrypt is an error.
  if (!account || account->totp_secret_enc.empty()) return std::string();
  std::string secret = TRY(vault_->Decrypt(account->totp_secret_enc));
  return GenerateTOTP(secret);
}

Result<std::optional<ProjectAccountDTO>> App::RefreshAccountToken(const std::string& account_id) {
  if (accounts_ == nullptr || auth_resolve_ == nullptr) return Fail(std::string(kNotInitialized));
  auto account = TRY(accounts_->Get(account_id));
  if (!account) return std::optional<ProjectAccountDTO>();
  // Resolve works on a local copy; the row is then read back rather than trusting that copy, and
  // the DTO returned reflects the stored state.
  TRY(auth_resolve_->Resolve(ctx_, &*account));
  auto stored = TRY(accounts_->Get(account_id));
  if (!stored) return std::optional<ProjectAccountDTO>();
  return std::optional<ProjectAccountDTO>(AccountDTO(*stored));
}

Result<std::optional<ProjectAuthState>> App::GetProjectAuth(const std::string& project_id) {
  auto legacy = TRY(auth_->Get(project_id));
  if (!legacy) return std::optional<ProjectAuthState>();
  ProjectAuthState state;
  state.project_id = legacy->project_id;
  state.scheme = legacy->scheme;
  state.has_token = !legacy->token.empty();
  // Only a preview of the legacy token is exposed; an undecryptable token shows hasToken with no
  // preview.
  if (auto token = DecryptStored(legacy->token); token && !token->empty()) state.token_preview = TokenPreview(*token);
  state.token_path = legacy->token_path;
  if (!legacy->user_json.empty()) {
    try {
      state.user = Json::parse(legacy->user_json).get<AuthUser>();
    } catch (const std::exception&) {
      // Not a user record: shown as none.
    }
  }
  state.has_cookies = HasCookies(legacy->cookies_json);
  state.expires_at = legacy->expires_at;
  state.captured_from_endpoint = legacy->captured_from_endpoint;
  state.captured_at = legacy->captured_at;
  return std::optional<ProjectAuthState>(std::move(state));
}

Status App::ClearProjectAuth(const std::string& project_id) { return auth_->Clear(project_id); }

Status App::SetProjectAuthManual(const SetProjectAuthInput& input) {
  if (input.project_id.empty()) return Fail("project id required");
  ProjectAuth record;
  record.project_id = input.project_id;
  // An empty scheme defaults to lowercase "bearer", the value ApplyAuthScheme treats as plain
  // bearer when no driver handles it.
  record.scheme = input.scheme.empty() ? std::string("bearer") : input.scheme;
  std::string token(TrimSpace(input.token));
  // A token is never stored in clear: without the vault there is nowhere
  // safe to keep it.
  if (vault_ == nullptr && !token.empty()) return Fail(std::string(kNotInitialized));
  if (vault_ != nullptr) record.token = TRY(vault_->Encrypt(token));
  record.captured_at = std::chrono::system_clock::now();
  return auth_->Save(record);
}

Status App::UpdateProjectAuthRoutes(const std::string& project_id, const std::string& login_endpoint_id,
                                    const std::string& logout_endpoint_id, const std::string& login_token_path) {
  return projects_->UpdateAuthRoutes(project_id, login_endpoint_id, logout_endpoint_id, login_token_path);
}

// ---- the request pipeline's side -----------------------------------------

Result<std::optional<ProjectAccount>> App::ResolveActiveAccount(const std::string& project_id,
                                                                const std::string& account_id) {
  // Picks the credentials for a request: an explicit account of this project wins, an empty id or
  // another project's account falls back to the project default.
  if (accounts_ == nullptr) return std::optional<ProjectAccount>();
  if (!account_id.empty()) {
    auto account = TRY(accounts_->Get(account_id));
    // An id that matches no row yields no account at all rather than the default.
    if (!account) return account;
    if (account->project_id == project_id) return account;
    // An account of another project: the project's own default instead.
  }
  return accounts_->GetDefault(project_id);
}

AppliedAuth App::ApplyProjectAuth(const Context& ctx, const std::string& project_id,
                                  const std::string& account_id,
                                  const std::map<std::string, std::string>& headers) {
  AppliedAuth out;
  // Starts from the caller's headers so every injection below can defer to them.
  out.headers = headers;
  if (auth_resolve_ != nullptr) {
    auto account = ResolveActiveAccount(project_id, account_id);
    // Errors from looking up the account are swallowed like a missing account and fall through to
    // the legacy login.
    if (account && *account) {
      ProjectAccount& a = **account;
      // A failing credential is skipped; the request still goes out.
      if (auto injection = auth_resolve_->Resolve(ctx, &a)) ApplyInjection(*injection, out);
      if (auto totp = auth_resolve_->MergeTOTP(a)) ApplyInjection(*totp, out);
      AddAbsentHeaders(a.headers_json, out);
      // Stored cookies replace any cookies in out; a request on the account path never consults
      // the legacy record.
      out.cookies = ParseCookies(a.cookies_json);
      return out;
    }
  }

  auto legacy = auth_->Get(project_id);
  if (!legacy || !*legacy) return out;
  const ProjectAuth& record = **legacy;
  std::string token = DecryptStored(record.token).value_or("");
  // The legacy token is applied only when the caller set no Authorization header, so an explicit
  // header always wins.
  if (!token.empty() && !out.headers.contains("Authorization")) ApplyAuthScheme(project_id, record.scheme, token, out);
  AddAbsentHeaders(record.headers_json, out);
  out.cookies = ParseCookies(record.cookies_json);
  return out;
}

void App::ApplyAuthScheme(const std::string& project_id, const std::string& scheme, const std::string& token,
                          AppliedAuth& out) {
  const AuthCapable* auth = nullptr;
  // The project's framework selects a scanner driver; if the project, the driver or its auth
  // capability is missing, the generic fallback below is used.
  if (auto project = projects_->GetByID(project_id)) {
    if (auto driver = scanner_.ResolveByName(project->framework)) auth = AsCapability<AuthCapable>(**driver);
  }
  if (auth == nullptr) {
    // Fallback: only an empty or "bearer" scheme is handled, giving for token abc the header
    // "Authorization: Bearer abc"; any other scheme adds nothing.
    if (scheme.empty() || scheme == "bearer") out.headers["Authorization"] = "Bearer " + token;
    return;
  }
  // The driver knows how its framework wants the token (header, cookie...):
  // let it dress a scratch request and take its headers over.
  HttpHeaders scratch;
  for (const auto& [name, value] : out.headers) scratch.Set(name, value);
  AuthContext context;
  context.scheme = scheme.empty() ? auth->DefaultScheme() : scheme;
  context.token = token;
  auth->ApplyAuth(scratch, context);
  // Only the first value of each header name is taken back, and it overwrites a same-named entry
  // in out.headers.
  for (const auto& [name, values] : scratch.map()) {
    if (!values.empty()) out.headers[name] = values.front();
  }
}

void App::InjectAccountVars(std::map<std::string, std::string>& vars, const std::string& project_id,
                            const std::string& account_id) {
  // Exposes the account to request templates as account.username, account.password, account.token,
  // account.apiKey and account.totp; nothing is added without both repository and vault.
  if (accounts_ == nullptr || vault_ == nullptr) return;
  auto found = ResolveActiveAccount(project_id, account_id);
  if (!found || !*found) return;
  const ProjectAccount& a = **found;
  if (!a.username.empty()) vars["account.username"] = a.username;
  auto put_secret = [&](const char* name, const std::string& stored) {
    if (stored.empty()) return;
    // A secret that fails to decrypt leaves its variable unset rather than failing the request.
    if (auto plain = vault_->Decrypt(stored)) vars[name] = std::move(*plain);
  };
  put_secret("account.password", a.password_enc);
  put_secret("account.token", a.token_enc);
  put_secret("account.apiKey", a.api_key_enc);
  if (!a.totp_secret_enc.empty()) {
    auto secret = vault_->Decrypt(a.totp_secret_enc);
    // TOTP comes last, so returning early on a bad secret only skips account.totp, not the
    // variables set above.
    if (!secret) return;
    auto code = GenerateTOTP(*secret);
    if (code && !code->empty()) vars["account.totp"] = std::move(*code);
  }
}

void App::CaptureAuthFromResponse(const std::string& project_id, const std::string& endpoint_id,
                                  const std::string& account_id, const AuthResponse& response) {
  // Error answers are never captured; only responses under 400 can update credentials.
  if (response.status >= 400) return;
  auto project = projects_->GetByID(project_id);
  if (!project) {
    Log("capture: project nil err={}", project.error().message);
    return;
  }
  // Capture happens only for the project's configured login endpoint; a project with none
  // configured never captures.
  if (project->login_endpoint_id.empty() || project->login_endpoint_id != endpoint_id) return;
  auto driver = scanner_.ResolveByName(project->framework);
  if (!driver) return;
  const AuthCapable* auth = AsCapability<AuthCapable>(**driver);
  if (auth == nullptr) return;

  AuthExtraction found = auth->ExtractCredentials(response).value_or(AuthExtraction{});
  // A configured token path overrides whatever token the driver extracted, but only when the path
  // actually yields a non-empty string.
  if (!project->login_token_path.empty()) {
    std::string token = ExtractTokenAtPath(response.body, project->login_token_path);
    if (!token.empty()) {
      found.token = std::move(token);
      found.token_path = project->login_token_path;
    }
  }
  // Nothing useful found (no token, user or cookies) leaves both the legacy record and the account
  // untouched.
  if (found.token.empty() && !found.user && found.cookies.empty()) return;

  std::string user_json = found.user ? Json(*found.user).dump() : "";
  std::string cookies_json = found.cookies.empty() ? "" : Json(found.cookies).dump();
  ProjectAuth record;
  record.project_id = project_id;
  record.scheme = auth->DefaultScheme();
  record.token_path = found.token_path;
  record.user_json = user_json;
  record.cookies_json = cookies_json;
  record.expires_at = found.expires_at;
  record.captured_from_endpoint = endpoint_id;
  record.captured_at = std::chrono::system_clock::now();
  Status saved;
  // With a vault the token is sealed before saving; a sealing error is carried in saved, so the
  // save below is skipped and the error is logged.
  if (vault_ != nullptr) {
    auto sealed = vault_->Encrypt(found.token);
    if (sealed) {
      record.token = std::move(*sealed);
    } else {
      saved = std::unexpected(sealed.error());
    }
  } else if (!found.token.empty()) {
    // Never kept in clear; the user and cookies are still recorded.
    Log("capture: token not kept: no vault");
  }
  // saved starts out holding success, so the record is written unless sealing failed above.
  if (saved) saved = auth_->Save(record);
  if (!saved) {
    Log("save project auth: {}", saved.error().message);
  } else {
    Log("capture: saved token_len={} user={}", found.token.size(), UserSummary(found.user));
  }

  // The account copy needs a non-empty token and the vault; user and cookies alone update only the
  // legacy record.
  if (accounts_ == nullptr || vault_ == nullptr || found.token.empty()) return;
  auto account = ResolveActiveAccount(project_id, account_id);
  if (!account || !*account) return;
  ProjectAccount& a = **account;
  auto sealed = vault_->Encrypt(found.token);
  if (!sealed) {
    Log("save account token: {}", sealed.error().message);
    return;
  }
  // The chosen account takes over the captured token, scheme, path, expiry, user and cookies;
  // failures are only logged since the response has already been handled.
  a.token_enc = std::move(*sealed);
  a.scheme = auth->DefaultScheme();
  a.token_path = found.token_path;
  a.expires_at = found.expires_at;
  a.user_json = user_json;
  a.cookies_json = cookies_json;
  if (auto stored = accounts_->Save(a); !stored) Log("save account token: {}", stored.error().message);
}

}  // namespace norvale
