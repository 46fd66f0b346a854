// Serves one stored override (the bytes of a file, for GET /api/users) from
// the mock server on a free loopback port until SIGINT or SIGTERM; prints the
// port on the first line. Driven by bench/mock_server.sh.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "mock/manager.hpp"
#include "mock/service.hpp"
#include "repository/endpoint_repo.hpp"
#include "repository/history_repository.hpp"
#include "repository/mock_repo.hpp"
#include "storage/storage.hpp"

int main(int argc, char** argv) {
  using namespace norvale;
  // Exits with 2 on wrong usage and with 1 on any setup failure.
  if (argc != 3) {
    std::cerr << "usage: bench_mock_serve <work-dir> <body-file>\n";
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The signals are blocked before the mock server starts, so threads created later inherit the
  // mask and SIGINT or SIGTERM is left pending for sigwait instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::ifstream file(argv[2]);
  std::stringstream body;
  body << file.rdbuf();
  Storage storage("bench");
  if (!storage.Open(std::string(argv[1]) + "/norvale.db") || !storage.Migrate()) return 1;
  Database& db = storage.db();
  if (!db.Execute("INSERT INTO projects (id, name, path, framework, created_at, updated_at) "
                  "VALUES ('p1', 'bench', '/bench', 'laravel', '2026-01-01 00:00:00+00:00', "
                  "'2026-01-01 00:00:00+00:00')")) {
    return 1;
  }
  SqlEndpointRepository endpoints(db);
  SqlHistoryRepository history(db);
  SqlMockRepository overrides(db);
  std::vector<Endpoint> list = {{.method = "GET", .path = "/api/users"},
                                {.method = "POST", .path = "/api/users"},
                                {.method = "GET", .path = "/api/users/{user}"}};
  if (!endpoints.Replace("p1", list)) return 1;
  SystemClock clock;
  mock::Service service(endpoints, history, overrides, clock, nullptr,
                        mock::CountDatabaseChanges(db), mock::MakeHttpMockServer);
  mock::SaveMockOverrideInput input{
      .project_id = "p1", .endpoint_id = list[0].id, .enabled = true, .source = "custom"};
  input.body = body.str();
  if (!service.SaveMockOverride(input)) return 1;
  // Port 0 asks for a free port; the chosen one comes back in status.
  auto status = service.StartMockServer("p1", 0);
  if (!status) {
    std::cerr << status.error().message << "\n";
    return 1;
  }
  // std::endl flushes, so the driving script can read the port as soon as the server is up.
  std::cout << status->port << std::endl;
  int received = 0;
  // Waits until SIGINT or SIGTERM arrives; the exit status then reports whether stopping the
  // server succeeded.
  sigwait(&signals, &received);
  return service.StopMockServer() ? 0 : 1;
}
