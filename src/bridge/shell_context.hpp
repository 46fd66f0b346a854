// What a front (window, local server, command line) hands to the App when it
// starts: how to push events to the user interface, how to show file
// dialogs, and how to quit. Also the menu tree the window renders.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace norvale {

// Delivers one named event; `data` is a JSON array of the event's values.
// May be called from any thread.
using EventSink = std::function<void(const std::string& name, const Json& data)>;

struct FileFilter {
  std::string name;     // shown to the user, e.g. "OpenAPI document"
  std::string pattern;  // e.g. "*.json;*.yaml"
};

// Native (or in-page) dialogs. Each answers the chosen path, or "" when the
// user cancels; an error only when no dialog could be shown. May block the
// calling worker thread until the user answers; never call from the GUI
// thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual Result<std::string> SelectFolder(const std::string& title) = 0;
  virtual Result<std::string> OpenFile(const std::string& title,
                                       const std::vector<FileFilter>& filters) = 0;
  virtual Result<std::string> SaveFile(const std::string& title, const std::string& default_name,
                                       const std::vector<FileFilter>& filters) = 0;
};

struct ShellContext {
  EventSink emit;
  Dialogs* dialogs = nullptr;  // owned by the front; outlives the App's use
  std::function<void()> quit;
};

struct MenuItem {
  std::string label;        // empty for a separator
  std::string accelerator;  // e.g. "CmdOrCtrl+Shift+E"; empty when none
  std::function<void()> on_click;
  bool IsSeparator() const { return label.empty(); }
};

enum class MenuRole { kCustom, kApplication, kEdit, kWindow };

struct Menu {
  std::string label;
  MenuRole role = MenuRole::kCustom;
  std::vector<MenuItem> items;
};

using MenuBar = std::vector<Menu>;

}  // namespace norvale
