// The mock server: a small HTTP server on 127.0.0.1 that answers for one
// project's stored endpoints, at most one at a time.
//
// A rescan, a new override or a new history entry takes effect at the next
// request. With a change counter the endpoints, overrides and history
// entries read are kept in memory until the counter moves; without one
// every request reads them again. Each answered request is reported as a
// "mock:request" event.
//
// Only requests whose Host is a loopback name or address are answered (a
// page reached through DNS rebinding must not read the mock). No CORS
// headers are sent unless the server was started with trusted origins.
//
// Thread-safety: Start, Stop and Status may be called from any thread; one
// lock covers the whole of each, so overlapping starts cannot leave a server
// running that nothing can stop. Requests run on the server's own threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "mock/server.hpp"

namespace norvale::mock {

class Manager final : public MockServer {
 public:
  Manager(EndpointRepository& endpoints, HistoryRepository& history, MockRepository& overrides,
          EventEmitter emit, const Clock& clock, ChangeCounter changes = nullptr);
  // Stops a running server.
  ~Manager() override;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  Result<MockStatusDTO> Start(const std::string& project_id, int port,
                              const StartOptions& options = {}) override;
  ::norvale::Status Stop() override;
  MockStatusDTO Status() const override;

 private:
  struct Run;
  ::norvale::Status StopLocked();
  MockStatusDTO StatusLocked() const;

  EndpointRepository& endpoints_;
  HistoryRepository& history_;
  MockRepository& overrides_;
  EventEmitter emit_;
  const Clock& clock_;
  ChangeCounter changes_;

  mutable std::mutex mutex_;
  std::unique_ptr<Run> run_;
};

// True for a Host header naming this machine's loopback: "localhost" or a
// name under ".localhost", an address in 127.0.0.0/8, or [::1]; any port.
bool IsLoopbackHost(std::string_view host);

// The maker of this server, for MockServerMaker.
Result<std::unique_ptr<MockServer>> MakeHttpMockServer(MockServerDeps deps);

}  // namespace norvale::mock
