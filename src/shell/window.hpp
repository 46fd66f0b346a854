// The desktop window: GTK 3 with a WebKitGTK 4.1 web view showing the
// embedded user interface, the application menu, the script-message bridge
// to the dispatch table, event delivery and native file dialogs.
#pragma once

#include "bridge/dispatcher.hpp"
#include "util/result.hpp"

namespace norvale {

class App;

// True when a display server is reachable (DISPLAY or WAYLAND_DISPLAY set).
bool HasDisplay();

// Opens the window and runs the GTK main loop until the application quits.
// Calls app.Startup once the web view exists and app.Shutdown before it
// returns. Fails when GTK cannot open the display or the window cannot be
// created. Must be called from the main thread.
Status RunWindow(App& app, const Dispatcher& dispatcher);

}  // namespace norvale
