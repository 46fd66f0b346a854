// JSON forms of the account records, token previews and token paths.
#include "accounts/account_types.hpp"

#include "util/json.hpp"
#include "util/json_fields.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"

namespace norvale {
namespace {

// Leaves the key out entirely when the value is empty, so an empty string or vector never appears
// as "" or [] in the output.
template <class T>
void PutIfNotEmpty(Json& json, const char* key, const T& value) {
  if (!value.empty()) json[key] = value;
}

}  // namespace

// The client secret goes out only as the hasSecret flag; scopes, audience and username appear only
// when non-empty.
void to_json(Json& json, const OAuthConfigDTO& v) {
  json = Json{{"grantType", v.grant_type},
              {"tokenUrl", v.token_url},
              {"clientId", v.client_id},
              {"hasSecret", v.has_secret}};
  PutIfNotEmpty(json, "scopes", v.scopes);
  PutIfNotEmpty(json, "audience", v.audience);
  PutIfNotEmpty(json, "username", v.username);
}

// Every scalar field is always written, with the two timestamps as RFC 3339 text; tokenPreview,
// expiresAt and oauth are added only when present.
void to_json(Json& json, const ProjectAccountDTO& v) {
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
    // Parsing without exceptions yields a discarded value on bad text; "user" is kept only when
    // the text is a JSON object, so a stored array, scalar or unreadable text is left out.
    Json user = Json::parse(v.user_json, nullptr, /*allow_exceptions=*/false);
    if (user.is_object()) json["user"] = std::move(user);
  }
  if (!v.extra_headers_json.empty()) {
    // Unlike "user", any valid JSON value is passed through here; only text that fails to parse is
    // dropped.
    Json headers = Json::parse(v.extra_headers_json, nullptr, /*allow_exceptions=*/false);
    if (!headers.is_discarded()) json["extraHeaders"] = std::move(headers);
  }
}

// RequireObject rejects a non-object, and v is reset first so keys missing from this JSON take
// their defaults instead of values left over from an earlier read.
void from_json(const Json& json, SaveOAuthInput& v) {
  RequireObject(json);
  v = SaveOAuthInput{};
  ReadField(json, "grantType", v.grant_type);
  ReadField(json, "tokenUrl", v.token_url);
  ReadField(json, "clientId", v.client_id);
  ReadField(json, "clientSecret", v.client_secret);
  // Absent or null scopes leave the list empty; a string is split into words, and anything else is
  // converted as an array.
  if (auto it = json.find("scopes"); it != json.end() && !it->is_null()) {
    if (it->is_string()) {
      // A form field may hand the scopes over as one text: "read write".
      std::string word;
      // Appending one space flushes the last word inside the loop; "read, write" becomes ["read",
      // "write"], and runs of separators such as ", " add no empty words.
      for (char c : it->get_ref<const std::string&>() + " ") {
        if (IsSpace(c) || c == ',') {
          if (!word.empty()) v.scopes.push_back(std::move(word));
          word.clear();
        } else {
          word += c;
        }
      }
    } else {
      ConvertField(*it, "scopes", v.scopes);
    }
  }
  ReadField(json, "audience", v.audience);
  ReadField(json, "username", v.username);
}

// Reset as in the OAuth reader; each key is read by ReadField into its matching field.
void from_json(const Json& json, SaveAccountInput& v) {
  RequireObject(json);
  v = SaveAccountInput{};
  ReadField(json, "id", v.id);
  ReadField(json, "projectID", v.project_id);
  ReadField(json, "label", v.label);
  ReadField(json, "kind", v.kind);
  ReadField(json, "scheme", v.scheme);
  ReadField(json, "username", v.username);
  ReadField(json, "password", v.password);
  ReadField(json, "apiKey", v.api_key);
  ReadField(json, "apiKeyHeader", v.api_key_header);
  ReadField(json, "apiKeyIn", v.api_key_in);
  ReadField(json, "token", v.token);
  ReadField(json, "refreshToken", v.refresh_token);
  ReadField(json, "oauth", v.oauth);
  ReadField(json, "totpSecret", v.totp_secret);
  ReadField(json, "totpParam", v.totp_param);
  ReadField(json, "loginEndpointId", v.login_endpoint_id);
  ReadField(json, "loginBodyTemplate", v.login_body_template);
  ReadField(json, "tokenPath", v.token_path);
  ReadField(json, "extraHeaders", v.extra_headers);
  ReadField(json, "isDefault", v.is_default);
  ReadField(json, "sortOrder", v.sort_order);
  // expiresAt is read as text: empty or absent means no expiry, and any other value must parse as
  // an RFC 3339 time or the whole read throws.
  std::string expires;
  ReadField(json, "expiresAt", expires);
  if (!expires.empty()) {
    v.expires_at = ParseDbTime(expires);
    if (!v.expires_at) throw JsonFieldError("expiresAt: expected an RFC 3339 time");
  }
  // Any non-null "user" value is kept as its compact dump, whatever its JSON type.
  if (auto it = json.find("user"); it != json.end() && !it->is_null()) v.user_json = it->dump();
}

// The explicit reveal: the username is always present, while password, token and apiKey appear
// only when they are non-empty.
void to_json(Json& json, const AccountSecretsDTO& v) {
  json = Json{{"username", v.username}};
  PutIfNotEmpty(json, "password", v.password);
  PutIfNotEmpty(json, "token", v.token);
  PutIfNotEmpty(json, "apiKey", v.api_key);
}

// The legacy login state: user and expiresAt appear only when set, and the preview, token path and
// capturing endpoint only when non-empty.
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
  RequireObject(json);
  v = SetProjectAuthInput{};
  ReadField(json, "projectID", v.project_id);
  ReadField(json, "scheme", v.scheme);
  ReadField(json, "token", v.token);
}

// Tokens of 12 bytes or fewer come back whole; for longer ones the head cut starts at byte 6 and
// moves forward past continuation bytes, while the tail cut starts 4 bytes from the end and moves
// back, so "abcdefghijklmnopqrst" (20 bytes) gives "abcdef…qrst".
std::string TokenPreview(const std::string& token) {
  if (token.size() <= 12) return token;
  // Widen the cuts to whole UTF-8 characters so the preview stays text.
  auto is_continuation = [&](size_t i) {
    return (static_cast<unsigned char>(token[i]) & 0xC0) == 0x80;
  };
  size_t head = 6;
  while (head < token.size() && is_continuation(head)) ++head;
  size_t tail = token.size() - 4;
  while (tail > head && is_continuation(tail)) --tail;
  // When moving the cuts makes them meet, a preview would show no less than the token itself, so
  // the whole token is returned.
  if (tail <= head) return token;
  return token.substr(0, head) + "\u2026" + token.substr(tail);
}

// Walks the path one dotted segment at a time, so "data.token" on {"data":{"token":"x"}} gives
// "x"; a non-object on the way, a missing key or a non-string at the end all give "".
std::string ExtractTokenAtPath(const std::string& body, const std::string& path) {
  if (path.empty()) return "";
  Json node = ParseJsonOrDiscarded(body);  // a login answer: depth-bounded
  if (node.is_discarded()) return "";
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string key =
        path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!node.is_object()) return "";
    auto it = node.find(key);
    if (it == node.end()) return "";
    // The child is copied out before it replaces node, because assigning straight from *it would
    // overwrite the parent that still holds it.
    Json next = *it;
    node = std::move(next);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!node.is_string()) return "";
  return node.get<std::string>();
}

}  // namespace norvale
