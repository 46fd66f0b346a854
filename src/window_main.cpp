// Entry of `norvale-window`, the desktop window. It is a program of its own
// so that the command-line and server entry (`norvale`) never loads GTK and
// WebKitGTK: `norvale` starts this program when a display is present.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "shell/window.hpp"
#include "util/log.hpp"

int main(int, char** argv) {
  using namespace norvale;
  auto app = App::New();
  if (!app) {
    Log("init app: {}", app.error().message);
    return 1;
  }
  Dispatcher dispatcher;
  RegisterOperations(**app, dispatcher);
  if (auto ran = RunWindow(**app, dispatcher); !ran) {
    Log("window: {}", ran.error().message);
    return 1;
  }
  // RelaunchApplication: a new window once this one has shut down, so the
  // new instance applies a staged restore before opening the database.
  if ((*app)->RelaunchRequested()) {
    execv("/proc/self/exe", argv);
    Log("relaunch: {}", std::strerror(errno));
  }
  return 0;
}
