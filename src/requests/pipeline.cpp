// The request pipeline behind the Send button, and the request history.
#include "requests/service.hpp"

#include <set>

#include "httpclient/multipart.hpp"
#include "httpclient/url.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace norvale::requests {

namespace {

// What the history shows in place of a credential.
constexpr const char* kRedactedValue = "[redacted]";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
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

}  // namespace

// The steps run in a fixed order: URL, variables and authentication are
// settled before anything is sent; after the answer come tests and
// captures, the history entry, and the project's login state. Without a
// project only the exchange itself happens.
Result<httpclient::Response> Service::ExecuteRequest(const ExecuteRequestInput& input) {
  const bool has_project = !input.project_id.empty();
  std::string base_url(TrimSpace(input.base_url));
  if (base_url.empty() && has_project) {
    Project project = TRY(d_.projects.GetByID(input.project_id));
    base_url = TrimSpace(project.base_url);
  }
  if (base_url.empty()) return Fail("missing base url");

  const bool authenticate = has_project && !input.skip_auth;
  VariableMap vars = ResolveEnvVars(input.project_id);
  if (authenticate) d_.auth.InjectVars(vars, input.project_id, input.account_id);

  // The base URL may hold {{variables}} as well ("{{host}}/api").
  base_url = std::string(TrimSpace(SubstituteVars(base_url, vars)));
  std::string url = TRY(httpclient::JoinURL(base_url, SubstituteVars(input.path, vars)));
  std::optional<std::map<std::string, std::string>> headers;
  if (input.headers) headers = SubstituteHeaderVars(*input.headers, vars);
  std::string body = SubstituteVars(input.body, vars);

  // Credentials that authentication adds come from the vault; the history
  // keeps "[redacted]" in their place (header values and query values), so
  // stored secrets never reach the database in the clear.
  std::vector<HttpCookie> cookies;
  std::set<std::string> secret_headers;
  std::string recorded_url = url;
  if (authenticate) {
    std::map<std::string, std::string> given = headers.value_or(std::map<std::string, std::string>{});
    AppliedAuth auth = d_.auth.Apply(d_.ctx, input.project_id, input.account_id, given);
    for (const auto& [name, value] : auth.headers) {
      auto it = given.find(name);
      if (it == given.end() || it->second != value) secret_headers.insert(name);
    }
    headers = std::move(auth.headers);
    cookies = std::move(auth.cookies);
    if (!auth.query.empty()) {
      std::map<std::string, std::string> masked;
      for (const auto& [name, value] : auth.query) masked[name] = kRedactedValue;
      recorded_url = httpclient::AppendQueryParams(url, masked);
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
    (*headers)["Content-Type"] = std::move(form.content_type);
    secret_headers.erase("Content-Type");
  }

  auto response = d_.http.Send(d_.ctx, httpclient::Request{
                                        .method = input.method,
                                        .url = url,
                                        .headers = headers.value_or(std::map<std::string, std::string>{}),
                                        .body = body,
                                        .cookies = cookies,
                                        .timeout = std::chrono::milliseconds(input.timeout_ms),
                                    });
  if (!response && recorded_url != url) {
    // A transport error names the URL; not with an API key in it.
    response = Fail(ReplaceAll(response.error().message, url, recorded_url));
  }
  if (!has_project) return response;

  std::vector<TestResultDTO> results;
  if (response) results = RunTestsAndCaptures(input, *response);
  std::optional<std::map<std::string, std::string>> recorded_headers = headers;
  if (recorded_headers) {
    for (const std::string& name : secret_headers) (*recorded_headers)[name] = kRedactedValue;
  }
  SaveHistory(input, recorded_url, recorded_headers, response, results);
  if (!response) return response;

  if (!input.endpoint_id.empty()) {
    d_.auth.FollowLoginState(input.project_id, input.endpoint_id, input.account_id,
                             AuthResponse{response->status, response->headers, response->body});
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
                      const std::vector<TestResultDTO>& results) {
  HistoryEntry entry{
      .project_id = input.project_id,
      .endpoint_id = input.endpoint_id,
      .method = input.method,
      .url = url,
      .request_headers = headers ? Json(*headers).dump() : "null",
      .request_body = input.body,
  };
  if (response) {
    entry.response_status = response->status;
    entry.response_headers = Json(response->headers.map()).dump();
    entry.response_body = response->body;
    entry.duration_ms = response->duration_ms;
    entry.size_bytes = response->size_bytes;
  } else {
    entry.error = response.error().message;
  }
  if (!results.empty()) entry.test_results_json = Json(results).dump();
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

Result<std::vector<HistoryListItem>> Service::ListHistory(const std::string& project_id, int limit) {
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
      .test_results = ParseTestResults(entry->test_results_json),
  });
}

Status Service::ClearHistory(const std::string& project_id) { return d_.history.Clear(project_id); }

}  // namespace norvale::requests
