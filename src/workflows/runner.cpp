// The collection runner and the dataset runner.
#include <fmt/core.h>

#include <chrono>

#include "util/json.hpp"
#include "util/json_io.hpp"
#include "util/log.hpp"
#include "workflows/raw_json.hpp"
#include "workflows/service.hpp"

namespace norvale::workflows {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Measured on the steady clock, so changes to the wall clock cannot make a run's duration negative
// or jump.
int64_t ElapsedMs(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// The step's headers: the string members of its override object. Text that
// is not JSON gives none; members of other types are left out.
std::map<std::string, std::string> ParseHeadersOverride(const std::string& text) {
  std::map<std::string, std::string> headers;
  if (text.empty()) return headers;
  // Text that yields anything but an object, including text the parser rejects, gives no headers.
  Json parsed = ParseJsonOrDiscarded(text);
  if (!parsed.is_object()) return headers;
  for (const auto& [name, value] : parsed.items()) {
    if (value.is_string()) headers[name] = value.get<std::string>();
  }
  return headers;
}

// The characters accepted in a route parameter name. Anything else stops the name.
bool IsVariableNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

}  // namespace

// Rewrites route parameters as variable references. For example "/users/{id}/posts/{slug?}"
// becomes "/users/{{id}}/posts/{{slug}}", dropping the optional marker. It returns "" when no
// single-brace parameter was rewritten, including "/health" and "/x/{{a}}", because references
// that are already present do not set `any`.
std::string RouteParamsAsVariables(const std::string& path) {
  std::string out;
  bool any = false;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path.compare(i, 2, "{{") == 0) {
      // Already a variable reference: copied as it stands.
      size_t end = path.find("}}", i + 2);
      // An unclosed "{{" copies the rest of the path as it stands. Setting i to end - 1 lets the
      // loop's ++i land just past the copied text.
      end = end == std::string::npos ? path.size() : end + 2;
      out += path.substr(i, end - i);
      i = end - 1;
      continue;
    }
    if (path[i] == '{') {
      size_t end = i + 1;
      while (end < path.size() && IsVariableNameChar(path[end])) ++end;
      // An optional marker is allowed only directly before the closing brace. A brace with an
      // empty name, as in "{}", or with other characters, as in "{a b}", is copied literally.
      size_t close = end < path.size() && path[end] == '?' ? end + 1 : end;
      if (end > i + 1 && close < path.size() && path[close] == '}') {
        out += "{{" + path.substr(i + 1, end - i - 1) + "}}";
        i = close;
        any = true;
        continue;
      }
    }
    out += path[i];
  }
  return any ? out : "";
}

// Ties one run's registration in active_runs_ to a scope. The shared cancel flag is the same
// object the map holds, so CancelCollectionRun can set it while the run reads it.
class Service::RunGuard {
 public:
  RunGuard(Service& service, std::string id, std::shared_ptr<std::atomic<bool>> cancel)
      : service_(service), id_(std::move(id)), cancel_(std::move(cancel)) {}
  // Runs on every exit path after registration, including early returns, so the collection id is
  // always freed for the next run.
  ~RunGuard() {
    std::lock_guard lock(service_.runs_mu_);
    service_.active_runs_.erase(id_);
  }
  bool Cancelled() const { return cancel_->load(); }

 private:
  Service& service_;
  std::string id_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

Result<CollectionRunDTO> Service::RunCollection(const std::string& id, const RunOptions& options) {
  if (id.empty()) return Fail("id required");
  // A lookup error and an absent collection both give "collection not found".
  auto collection = d_.collections.Get(id);
  if (!collection || !*collection) return Fail("collection not found");

  std::map<std::string, Endpoint> endpoints;
  for (Endpoint& e : TRY(d_.endpoints.List((*collection)->project_id))) {
    // The id is copied out before the endpoint is moved. The order in which emplace's arguments
    // would otherwise be evaluated is not fixed.
    std::string endpoint_id = e.id;
    endpoints.emplace(std::move(endpoint_id), std::move(e));
  }

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(runs_mu_);
    // At most one run per collection id. A second concurrent request fails before any step is
    // sent.
    if (!active_runs_.emplace(id, cancel).second) return Fail("collection is already running");
  }
  RunGuard guard(*this, id, cancel);

  const std::string& project_id = (*collection)->project_id;
  const std::vector<CollectionItem>& steps = (*collection)->items;
  const auto total = static_cast<int64_t>(steps.size());
  // The recorded start time comes from the injected wall clock, while the duration below uses the
  // steady clock.
  CollectionRunDTO run{.collection_id = id,
                       .started_at = std::chrono::duration_cast<std::chrono::seconds>(
                                         d_.clock.Now().time_since_epoch())
                                         .count()};
  const auto started = SteadyClock::now();
  Emit("collection:run:start", Json{{"collectionID", id}, {"total", total}});

  // Progress carries the step's position, also for every row of an
  // iterating step, so a "done / total" display never passes the total.
  auto append = [&](int64_t index, CollectionRunItemDTO item) {
    run.items.push_back(std::move(item));
    Emit(
        "collection:run:progress",
        Json{{"collectionID", id}, {"index", index}, {"total", total}, {"item", run.items.back()}});
  };
  auto skip = [&](int64_t index, CollectionRunItemDTO item, std::string reason) {
    item.skipped = true;
    item.error = std::move(reason);
    ++run.skip_count;
    append(index, std::move(item));
  };

  bool skip_rest = false;
  // Every step adds at least one item, executed or skipped, so the run's items cover all steps in
  // order.
  for (int64_t index = 0; index < total; ++index) {
    const CollectionItem& step = steps[static_cast<size_t>(index)];
    auto found = endpoints.find(step.endpoint_id);
    // A missing endpoint is reported before cancellation and earlier failures are checked. Such a
    // step always reads "endpoint not found".
    if (found == endpoints.end()) {
      skip(index, {.endpoint_id = step.endpoint_id}, "endpoint not found");
      continue;
    }
    const Endpoint& endpoint = found->second;
    CollectionRunItemDTO base{
        .endpoint_id = endpoint.id, .method = endpoint.method, .path = endpoint.path};
    // Cancellation is checked once per step, before sending. A step whose dataset rows are already
    // being sent finishes all of them, and each later step is recorded as skipped.
    if (guard.Cancelled()) {
      run.cancelled = true;
      skip(index, base, "run cancelled");
      continue;
    }
    if (skip_rest) {
      skip(index, base, "skipped due to previous failure");
      continue;
    }

    std::vector<std::string> bodies;
    if (step.iterate_dataset) {
      // The dataset is looked up by method and path. A lookup error, an absent dataset or text
      // that is not an array leaves bodies empty.
      auto rows_text = d_.datasets.Get(project_id, EndpointKey(endpoint.method, endpoint.path));
      if (rows_text) {
        if (auto rows = RawArrayElements(*rows_text)) {
          for (std::string_view row : *rows) bodies.emplace_back(row);
        }
      }
    }
    // A step that does not iterate, or whose dataset gave no rows (an empty array included), sends
    // its own body override once.
    if (bodies.empty()) bodies.push_back(step.body_override);

    bool step_failed = false;
    for (size_t r = 0; r < bodies.size(); ++r) {
      CollectionRunItemDTO item = base;
      // Row labels are one-based and appear only when there are several rows. For example, three
      // rows give "/x [#1]" to "/x [#3]", all reported with the same step index.
      if (bodies.size() > 1) item.path = fmt::format("{} [#{}]", endpoint.path, r + 1);
      // The headers override is parsed again for each row. An empty override passes an empty map
      // rather than no map.
      auto sent = d_.sender.Send(StepRequest{.project_id = project_id,
                                             .endpoint_id = endpoint.id,
                                             .account_id = options.account_id,
                                             .method = endpoint.method,
                                             .path = endpoint.path,
                                             .send_path = RouteParamsAsVariables(endpoint.path),
                                             .headers = ParseHeadersOverride(step.headers_override),
                                             .body = bodies[r]});
      if (!sent) {
        // With no response, status stays 0 and pass stays false, so the item counts as a failure.
        item.error = sent.error().message;
      } else {
        item.status = sent->response.status;
        item.duration_ms = sent->response.duration_ms;
        item.test_results = std::move(sent->test_results);
        bool tests_pass = true;
        for (const TestResultDTO& t : item.test_results) tests_pass = tests_pass && t.pass;
        // A response passes only when every test passed and the status is below 400. With no
        // tests, the status alone decides.
        item.pass = tests_pass && item.status < 400;
      }
      if (item.pass) {
        ++run.pass_count;
      } else {
        ++run.fail_count;
        step_failed = true;
      }
      append(index, std::move(item));
    }
    // One failing row is enough to fail the step. Only a step flagged skip_on_failure stops the
    // steps after it.
    if (step_failed && step.skip_on_failure) skip_rest = true;
  }

  // The duration is taken before storing, so time spent persisting the run is not included.
  run.duration_ms = ElapsedMs(started);
  // Storage failures are only logged. The run is still emitted and returned to the caller.
  StoreRun(run);
  Emit("collection:run:done", run);
  return run;
}

void Service::CancelCollectionRun(const std::string& id) {
  std::lock_guard lock(runs_mu_);
  // An id with no active run is ignored.
  if (auto it = active_runs_.find(id); it != active_runs_.end()) it->second->store(true);
}

void Service::StoreRun(const CollectionRunDTO& run) {
  // A step's response may hold bytes that are not UTF-8; they are replaced
  // rather than costing the stored run.
  std::string text;
  // DumpJson can still throw the library's exception. In that case nothing is stored and the
  // failure is logged.
  try {
    text = DumpJson(Json(run));
  } catch (const Json::exception& e) {
    Log("collection run marshal: {}", e.what());
    return;
  }
  CollectionRunRow row{.collection_id = run.collection_id,
                       .run_json = std::move(text),
                       .started_at = TimePoint{} + std::chrono::seconds(run.started_at),
                       .duration_ms = run.duration_ms,
                       .pass_count = run.pass_count,
                       .fail_count = run.fail_count,
                       .skip_count = run.skip_count};
  // A failed save is logged and otherwise ignored, so the caller's result does not depend on
  // persistence.
  if (auto saved = d_.runs.Save(row); !saved) {
    Log("collection run persist: {}", saved.error().message);
  }
}

Result<std::optional<CollectionRunDTO>> Service::GetLastCollectionRun(const std::string& id) {
  std::optional<CollectionRunDTO> none;
  if (id.empty()) return none;
  auto text = d_.runs.GetJSON(id);
  // An empty id, a failed lookup, no stored run or empty stored text all mean "no last run" rather
  // than an error.
  if (!text || !*text || (*text)->empty()) return none;
  try {
    // Stored text that no longer parses or converts is reported as a failure carrying the
    // library's message.
    return std::optional<CollectionRunDTO>(Json::parse(**text).get<CollectionRunDTO>());
  } catch (const Json::exception& e) {
    return Fail(e.what());
  }
}

std::map<std::string, CollectionRunDTO> Service::ListLastCollectionRuns(
    const std::string& project_id) {
  std::map<std::string, CollectionRunDTO> out;
  if (project_id.empty()) return out;
  auto rows = d_.runs.ListJSONByProject(project_id);
  // A failed listing gives an empty map rather than an error.
  if (!rows) return out;
  for (const auto& [collection_id, text] : *rows) {
    // Parsing without exceptions turns unreadable text into a discarded value, which is skipped.
    // Conversion errors are caught just below.
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) continue;
    try {
      out[collection_id] = parsed.get<CollectionRunDTO>();
    } catch (const Json::exception&) {
      // A run that no longer reads is left out, not an error of the list.
    }
  }
  return out;
}

Result<DatasetRunDTO> Service::RunEndpointDataset(const std::string& project_id,
                                                  const std::string& endpoint_id) {
  if (project_id.empty() || endpoint_id.empty()) {
    return Fail("project id and endpoint id required");
  }
  auto endpoint = d_.endpoints.GetByID(endpoint_id);
  // A lookup error and an absent endpoint are both reported as "endpoint not found".
  if (!endpoint || !*endpoint) return Fail("endpoint not found");
  const Endpoint& e = **endpoint;

  DatasetRunDTO run{.endpoint_key = EndpointKey(e.method, e.path)};
  std::string text = TRY(d_.datasets.Get(project_id, run.endpoint_key));
  // Unlike the collection runner, a dataset that is missing or not an array fails the whole run
  // instead of falling back to one body.
  std::vector<std::string_view> rows = TRY_WRAP("invalid dataset rows", RawArrayElements(text));
  run.total = static_cast<int64_t>(rows.size());
  Emit("dataset:run:start", Json{{"endpointID", endpoint_id}, {"total", run.total}});
  const auto started = SteadyClock::now();

  for (size_t i = 0; i < rows.size(); ++i) {
    // Row indexes here are zero-based, while collection runs label rows from #1.
    DatasetRowResultDTO row{.index = static_cast<int64_t>(i)};
    // No account and no headers are given. Per StepRequest, an empty account means the project's
    // default account, and every row is sent with the endpoint's own settings. This runner has no
    // cancellation check.
    auto sent = d_.sender.Send(StepRequest{.project_id = project_id,
                                           .endpoint_id = endpoint_id,
                                           .method = e.method,
                                           .path = e.path,
                                           .send_path = RouteParamsAsVariables(e.path),
                                           .body = std::string(rows[i])});
    if (!sent) {
      row.error = sent.error().message;
    } else {
      // Only the status decides here; the endpoint's tests do not.
      row.status = sent->response.status;
      row.duration_ms = sent->response.duration_ms;
      // A request error leaves status 0 and pass false, so it counts as a failed row.
      row.pass = row.status < 400;
    }
    // Increments whichever counter the outcome selects, so pass_count + fail_count always equals
    // the number of rows sent.
    ++(row.pass ? run.pass_count : run.fail_count);
    run.rows.push_back(row);
    Emit(
        "dataset:run:progress",
        Json{
            {"endpointID", endpoint_id}, {"index", row.index}, {"total", run.total}, {"row", row}});
  }
  run.duration_ms = ElapsedMs(started);
  Emit("dataset:run:done", run);
  return run;
}

}  // namespace norvale::workflows
