// The request pipeline behind the Send button, and the request history.
#include "requests/service.hpp"

#include <algorithm>
#include <set>

#include "core/redact.hpp"
#include "httpclient/multipart.hpp"
#include "httpclient/url.hpp"
#include "util/json.hpp"
#include "util/json_io.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace norvale::requests {

namespace {

// What the history shows in place of a credential.
constexpr const char* kRedactedValue = "[redacted]";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

HistoryListItem ToListItem(const HistoryEntry& entry) {
  return HistoryListItem{
      .id = entry.id,
      .endpoint_id = entry.endpoint_id,
      .method = entry.method,
      .url = entry.url,
      .response_status = entry.response_status,
      .duration_ms = entry.duration_ms,
      .size_bytes = entry.size_bytes,
      .error = entry.error,
      .created_at = entry.created_at,
  };
}

// Stored test results; text that does not parse gives none.
std::vector<TestResultDTO> ParseTestResults(const std::string& text) {
  if (text.empty()) return {};
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_array()) return {};
  try {
    return json.get<std::vector<TestResultDTO>>();
  } catch (const Json::exception&) {
    return {};
  }
}

// The account's secret variables ("account.password", "account.token",
// "account.apiKey", "account.totp"): wherever a request carries one, the
// history shows "[redacted]". The user name is not a secret.
bool IsAccountSecret(const std::string& name, const std::string& value) {
  return name.starts_with("account.") && name != "account.username" && !value.empty();
}

// An Authorization value or query value that authentication added, and
// the credential inside it ("Bearer <token>", "Basic <base64>"): an OAuth2
// token fetched for this request is in no variable. Other added headers
// (an account's extra headers such as "X-Tenant: shop") are masked by name
// only: searching every stored text for them would mangle ordinary data.
void AddCredential(const std::string& value, std::vector<std::string>& secrets) {
  if (value.empty()) return;
  secrets.push_back(value);
  size_t blank = value.rfind(' ');
  if (blank != std::string::npos && blank + 1 < value.size())
    secrets.push_back(value.substr(blank + 1));
}

// A TOTP code: a few digits, secret only for the half minute it is valid.
bool IsOneTimeCode(const std::string& value) {
  return value.size() <= 8 &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The steps run in a fixed order: URL, variables and authentication are
// settled before anything is sent; after the answer come tests and
// captures, the history entry, and the project's login state. Without a
// project only the exchange itself happens.
Result<httpclient::Response> Service::ExecuteRequest(const ExecuteRequestInput& input) {
  const bool has_project = !input.project_id.empty();
  const bool authenticate = has_project && !input.skip_auth;
  std::string base_url(TrimSpace(input.base_url));
  VariableMap vars;
  if (has_project) {
    // The project, its environment and the account are read in one read
    // transaction: one snapshot, and one round of the database's locks
    // instead of one per statement.
    auto reading = d_.db.Begin(TransactionKind::kDeferred);
    // An unknown project fails here, in the user's terms, rather than after
    // the exchange when its history entry cannot be stored.
    Project project = TRY(d_.projects.GetByID(input.project_id));
    if (base_url.empty()) base_url = TrimSpace(project.base_url);
    vars = ResolveEnvVars(project);
    if (authenticate) d_.auth.InjectVars(vars, input.project_id, input.account_id);
    if (reading) (void)reading->Commit();
  }
  if (base_url.empty()) return Fail("missing base url");

  // The request as it goes out, and as the history records it: the same
  // templates with every account secret as "[redacted]", so the recorded
  // URL is encoded exactly as the sent one is (a secret holding "/" or
  // "&" is found nowhere by searching the encoded URL afterwards).
  VariableMap recorded_vars = vars;
  std::vector<std::string> secrets;
  for (auto& [name, value] : recorded_vars) {
    if (!IsAccountSecret(name, value)) continue;
    secrets.push_back(value);
    value = kRedactedValue;
  }
  // The base URL may hold {{variables}} as well ("{{host}}/api").
  std::string url = TRY(httpclient::JoinURL(std::string(TrimSpace(SubstituteVars(base_url, vars))),
                                            SubstituteVars(input.path, vars)));
  std::string recorded_url =
      httpclient::JoinURL(std::string(TrimSpace(SubstituteVars(base_url, recorded_vars))),
                          SubstituteVars(input.path, recorded_vars))
          .value_or(url);
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::map<std::string, std::string>> recorded_headers;
  if (input.headers) {
    headers = SubstituteHeaderVars(*input.headers, vars);
    recorded_headers = SubstituteHeaderVars(*input.headers, recorded_vars);
  }
  std::string body = SubstituteVars(input.body, vars);

  // Credentials that authentication adds come from the vault; the history
  // keeps "[redacted]" in their place (header values and query values), so
  // stored secrets never reach the database in the clear. The same names
  // go to the client, which drops them when a redirect leaves the host.
  std::vector<HttpCookie> cookies;
  std::set<std::string> secret_headers;
  std::set<std::string> secret_query;
  if (authenticate) {
    std::map<std::string, std::string> given =
        headers.value_or(std::map<std::string, std::string>{});
    AppliedAuth auth = d_.auth.Apply(d_.ctx, input.project_id, input.account_id, given);
    for (const auto& [name, value] : auth.headers) {
      auto it = given.find(name);
      if (it == given.end() || it->second != value) {
        secret_headers.insert(name);
        if (ToLower(name) == "authorization") AddCredential(value, secrets);
      }
    }
    headers = std::move(auth.headers);
    if (!recorded_headers) recorded_headers.emplace();
    for (const std::string& name : secret_headers) (*recorded_headers)[name] = kRedactedValue;
    cookies = std::move(auth.cookies);
    if (!auth.query.empty()) {
      std::map<std::string, std::string> masked;
      for (const auto& [name, value] : auth.query) {
        masked[name] = kRedactedValue;
        secret_query.insert(name);
        AddCredential(value, secrets);
      }
      recorded_url = httpclient::AppendQueryParams(recorded_url, masked);
      url = httpclient::AppendQueryParams(url, auth.query);
    }
  }

  if (!input.multipart.empty()) {
    // Parts go out exactly as given: a file path is never a template.
    std::vector<httpclient::MultipartPart> parts;
    for (const MultipartPartDTO& part : input.multipart) {
      parts.push_back({part.name, part.value, part.file_path});
    }
    httpclient::MultipartBody form = TRY(httpclient::BuildMultipart(parts));
    body = std::move(form.body);
    if (!headers) headers.emplace();
    if (!recorded_headers) recorded_headers.emplace();
    (*headers)["Content-Type"] = form.content_type;
    (*recorded_headers)["Content-Type"] = std::move(form.content_type);
    secret_headers.erase("Content-Type");
  }

  auto response =
      d_.http.Send(d_.ctx, httpclient::Request{
                               .method = input.method,
                               .url = url,
                               .headers = headers.value_or(std::map<std::string, std::string>{}),
                               .body = body,
                               .cookies = cookies,
                               .timeout = std::chrono::milliseconds(input.timeout_ms),
                               .auth_headers = secret_headers,
                               .auth_query_params = secret_query,
                           });
  if (!response && recorded_url != url) {
    // A transport error names the URL; not with an API key in it.
    response = Fail(ReplaceAll(response.error().message, url, recorded_url));
  }
  if (!has_project) return response;

  // What follows the answer (captured values, the login state, the history
  // entry and its trim) is one write transaction: one commit per request.
  // Each step still fails on its own, as a savepoint inside it.
  auto writing = d_.db.Begin();
  std::vector<TestResultDTO> results;
  if (response) results = RunTestsAndCaptures(input, *response);
  // The login state comes before the history, so a token found in a login
  // answer is known when the answer is stored.
  if (response && !input.endpoint_id.empty()) {
    for (std::string& token : d_.auth.FollowLoginState(
             input.project_id, input.endpoint_id, input.account_id,
             AuthResponse{response->status, response->headers, response->body})) {
      secrets.push_back(std::move(token));
    }
  }
  SaveHistory(input, recorded_url, recorded_headers, response, results, secrets);
  if (writing) {
    if (auto committed = writing->Commit(); !committed) {
      Log("save history: {}", committed.error().message);
    }
  }
  return response;
}

std::vector<TestResultDTO> Service::RunTestsAndCaptures(const ExecuteRequestInput& input,
                                                        const httpclient::Response& response) {
  // Tests first, then captures: a captured value is stored at once, so
  // the next request already sees it.
  std::vector<TestResultDTO> results =
      RunTestsForRequest(response, input.project_id, input.method, input.path);
  RunCapturesForRequest(response, input.project_id, input.method, input.path);
  return results;
}

void Service::SaveHistory(const ExecuteRequestInput& input, const std::string& url,
                          const std::optional<std::map<std::string, std::string>>& headers,
                          const Result<httpclient::Response>& response,
                          const std::vector<TestResultDTO>& results,
                          const std::vector<std::string>& secrets) {
  // Secrets in templates were replaced before the URL and headers were
  // recorded; this search catches the rest (a token echoed in an answer, a
  // login token, a value typed in by hand). One-time codes are left to that
  // first step: searched for here they would match ordinary numbers.
  std::vector<std::string> searched;
  for (const std::string& secret : secrets) {
    if (!IsOneTimeCode(secret)) searched.push_back(secret);
  }
  auto redact = [&](std::string text) {
    return searched.empty() ? text : RedactSecrets(text, searched);
  };
  // Dumps replace invalid UTF-8: headers and bodies are whatever bytes the
  // server sent, and the entry must still be written.
  HistoryEntry entry{
      .project_id = input.project_id,
      .endpoint_id = input.endpoint_id,
      .method = input.method,
      .url = redact(url),
      .request_headers = headers ? redact(DumpJson(Json(*headers))) : "null",
      .request_body = redact(input.body),
  };
  if (response) {
    entry.response_status = response->status;
    entry.response_headers = redact(DumpJson(Json(response->headers.map())));
    entry.response_body = redact(response->body);
    entry.body_truncated = response->body_truncated;
    entry.duration_ms = response->duration_ms;
    entry.size_bytes = response->size_bytes;
  } else {
    entry.error = redact(response.error().message);
  }
  if (!results.empty()) entry.test_results_json = redact(DumpJson(Json(results)));
  // The history must not cost the user the response: failures are logged.
  // Save and trim share one transaction, so a request costs one commit
  // (one sync of the journal) rather than two; a failed trim still keeps
  // the entry.
  auto tx = d_.db.Begin();
  if (auto saved = d_.history.Save(entry); !saved) {
    Log("save history: {}", saved.error().message);
    return;
  }
  if (auto trimmed = d_.history.TrimOldest(input.project_id, kHistoryKeep); !trimmed) {
    Log("trim history: {}", trimmed.error().message);
  }
  if (tx) {
    if (auto committed = tx->Commit(); !committed) {
      Log("save history: {}", committed.error().message);
    }
  }
}

Result<std::vector<HistoryListItem>> Service::ListHistory(const std::string& project_id,
                                                          int limit) {
  std::vector<HistoryListItem> items;
  if (project_id.empty()) return items;
  for (const HistoryEntry& entry : TRY(d_.history.List(project_id, limit))) {
    items.push_back(ToListItem(entry));
  }
  return items;
}

Result<std::optional<HistoryEntryDetail>> Service::GetHistoryEntry(const std::string& history_id) {
  auto entry = TRY(d_.history.GetByID(history_id));
  if (!entry) return std::optional<HistoryEntryDetail>();
  return std::optional<HistoryEntryDetail>(HistoryEntryDetail{
      .item = ToListItem(*entry),
      .request_headers = entry->request_headers,
      .request_body = entry->request_body,
      .response_headers = entry->response_headers,
      .response_body = entry->response_body,
      .body_truncated = entry->body_truncated,
      .test_results = ParseTestResults(entry->test_results_json),
  });
}

Status Service::ClearHistory(const std::string& project_id) { return d_.history.Clear(project_id); }

}  // namespace norvale::requests
