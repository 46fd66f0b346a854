/*
 * Gives one mock server to the whole application and stores the user's per-endpoint overrides. The
 * server is not made when the service is built; the first StartMockServer call makes it with
 * make_server_ and server_deps_, and it is then kept for the service's lifetime. Stop and status
 * only act on a server that has already been made; otherwise they report success or an empty
 * status. The override calls go straight to the MockRepository and turn its rows into DTOs.
 */
#include "mock/service.hpp"

#include "mock/responses.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace norvale::mock {

// server_deps_ bundles the borrowed repositories, the clock and the moved callbacks once, so every
// call to make_server_ receives the same set.
Service::Service(EndpointRepository& endpoints, HistoryRepository& history,
                 MockRepository& overrides, const Clock& clock, EventEmitter emit,
                 ChangeCounter changes, MockServerMaker make_server)
    : overrides_(overrides),
      server_deps_{endpoints, history, overrides, std::move(emit), clock, std::move(changes)},
      make_server_(std::move(make_server)) {}

Service::~Service() = default;

Result<MockStatusDTO> Service::StartMockServer(const std::string& project_id, int port,
                                               const StartOptions& options) {
  MockServer* server = nullptr;
  {
    // The lock covers only making the server and reading the pointer. Start runs after it is
    // released, so Stop and Status calls do not wait behind a start.
    std::lock_guard lock(server_mutex_);
    if (!server_) {
      // Without a maker, every start fails here, and server_ stays null.
      if (!make_server_) return Fail("mock: no server in this build");
      // If the maker fails, TRY returns its error and server_ stays null, so the next start tries
      // to make it again.
      server_ = TRY(make_server_(server_deps_));
    }
    server = server_.get();
  }
  return server->Start(project_id, port, options);
}

MockServer* Service::server() const {
  std::lock_guard lock(server_mutex_);
  return server_.get();
}

::norvale::Status Service::StopMockServer() {
  MockServer* running = server();
  // No server has been made yet, so there is nothing to stop.
  return running ? running->Stop() : Ok();
}

MockStatusDTO Service::MockServerStatus() const {
  MockServer* running = server();
  return running ? running->Status() : MockStatusDTO{};
}

Result<std::vector<MockOverrideDTO>> Service::ListMockOverrides(const std::string& project_id) {
  std::vector<MockOverride> rows = TRY(overrides_.List(project_id));
  std::vector<MockOverrideDTO> out;
  out.reserve(rows.size());
  for (const MockOverride& row : rows) out.push_back(ToMockOverrideDTO(row));
  return out;
}

Result<MockOverrideDTO> Service::SaveMockOverride(const SaveMockOverrideInput& input) {
  if (input.project_id.empty() || input.endpoint_id.empty()) {
    return Fail("projectID and endpointId required");
  }
  MockOverride row{.id = std::string(TrimSpace(input.id)),
                   .project_id = input.project_id,
                   .endpoint_id = input.endpoint_id,
                   .enabled = input.enabled,
                   .status = input.status,
                   .latency_ms = input.latency_ms,
                   .body = input.body,
                   .headers_json = "",
                   .source = std::string(TrimSpace(input.source)),
                   .created_at = {},
                   .updated_at = {}};
  // With no id given, the existing row of the same (project, endpoint) keeps its id. The save then
  // updates that row instead of adding a second one; a new UUID is used only when there is no such
  // row.
  if (row.id.empty()) {
    std::optional<MockOverride> existing = TRY(overrides_.Get(input.project_id, input.endpoint_id));
    row.id = existing ? existing->id : NewUuid();
  }
  if (row.source.empty()) row.source = std::string(kSourceAuto);
  // Empty headers leave headers_json as the empty string rather than the JSON of an empty object.
  if (!input.headers.empty()) row.headers_json = Json(input.headers).dump();
  TRY(overrides_.Save(row));
  // Reads the row back so that the returned DTO carries the timestamps and values as the
  // repository stored them.
  std::optional<MockOverride> stored = TRY(overrides_.Get(input.project_id, input.endpoint_id));
  if (!stored) return MockOverrideDTO{};
  return ToMockOverrideDTO(*stored);
}

::norvale::Status Service::DeleteMockOverride(const std::string& id) {
  return overrides_.Delete(id);
}

}  // namespace norvale::mock
