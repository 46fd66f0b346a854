// `norvale serve`: the user interface and every operation over HTTP on the
// loopback interface, for a browser and for end-to-end tests.
//
// Every API request must carry the per-run token (Authorization: Bearer, or
// ?token= for the event stream, which EventSource cannot give headers), and a
// request whose Host or Origin is not this server's loopback address is
// refused, so neither another web page (DNS rebinding, cross-site requests)
// nor another local user who lacks the token can reach the operations.
//
// The caller is checked before a request body is read; bodies are bounded;
// idle and slow connections are dropped after a few seconds; each
// connection has a thread of its own, so event streams, dialogs and slow
// calls never hold up other calls.
//
// Events reach the page as Server-Sent Events on /api/events. Where a native
// dialog would open, the page is asked through the "dialog:request" event to
// show its own and answers on /api/dialog/<id>.
//
// Thread-safety: Start/Stop from one thread; the sink and the dialogs may be
// used from any thread.
#pragma once

#include <memory>
#include <string>

#include "bridge/dispatcher.hpp"
#include "bridge/shell_context.hpp"
#include "util/result.hpp"

namespace norvale {

struct ServeOptions {
  int port = 0;       // 0 picks a free port
  std::string token;  // empty: a fresh random token
};

class ServeServer {
 public:
  virtual ~ServeServer() = default;

  // Binds 127.0.0.1 and starts answering on a thread of its own.
  virtual Result<int> Start() = 0;
  // Ends the event streams, stops listening and joins the thread.
  virtual void Stop() = 0;
  // Asks the thread in Wait to return; safe from a request handler, which
  // must not call Stop (Stop joins the handler threads).
  virtual void RequestStop() = 0;
  // Blocks until RequestStop or Stop is called from another thread.
  virtual void Wait() = 0;

  virtual int port() const = 0;
  virtual const std::string& token() const = 0;
  // The address to open in a browser, token included.
  virtual std::string Url() const = 0;
  virtual EventSink Sink() = 0;
  virtual Dialogs& dialogs() = 0;
};

// The server on the HTTP library; `dispatcher` must outlive it.
std::unique_ptr<ServeServer> NewServeServer(const Dispatcher& dispatcher, ServeOptions options);

// A random token of 32 hex characters from the system's secure source.
std::string RandomToken();

}  // namespace norvale

namespace httplib {
class Server;
}  // namespace httplib

namespace norvale {

// Binds `server` to 127.0.0.1:`port` (0: a free port) refusing a port that
// another server already listens on, with a listen backlog fit for bursts.
// `listen_fd` receives the listening socket. Every HTTP server the program
// starts binds through this.
Result<int> BindLoopback(httplib::Server& server, int port, int& listen_fd);

}  // namespace norvale
