// The application menu. Items do no work here: each click only tells the
// user interface what the user asked for, and clicks before start-up are
// dropped by Emit.
#include "app/app.hpp"

namespace norvale {

// Builds the menu bar as plain data. Each custom item carries a closure that only calls Emit. The
// Application, Edit and Window menus are given just a role and no items of their own.
MenuBar App::BuildApplicationMenu() {
  // Both helpers return closures holding `this` and their own copy of the string, so the App must
  // outlive the menu's callbacks. `navigate` always emits "menu:navigate" with the page as a
  // one-element array; for example, navigate("mock") emits ["mock"].
  auto emit = [this](std::string event) {
    return [this, event = std::move(event)] { Emit(event); };
  };
  auto navigate = [this](std::string page) {
    return [this, page = std::move(page)] { Emit("menu:navigate", Json::array({page})); };
  };
  // A default-constructed item serves as the separator between groups.
  const MenuItem separator{};
  MenuBar bar;
  bar.push_back(Menu{"Norvale", MenuRole::kApplication, {}});
  bar.push_back(
      Menu{"File",
           MenuRole::kCustom,
           {
               {"New project", "CmdOrCtrl+N", emit("menu:new-project")},
               separator,
               {"Sync endpoints", "CmdOrCtrl+R", emit("menu:sync")},
               {"Export OpenAPI", "CmdOrCtrl+E", emit("menu:export-openapi")},
               separator,
               {"Export project archive\u2026", "CmdOrCtrl+Shift+E", emit("menu:export-norvale")},
               {"Import project archive\u2026", "CmdOrCtrl+Shift+I", emit("menu:import-norvale")},
               separator,
               {"Backup database\u2026", "", emit("menu:backup-db")},
               {"Restore database\u2026", "", emit("menu:restore-db")},
           }});
  bar.push_back(Menu{"Edit", MenuRole::kEdit, {}});
  // Shortcuts 1 to 7 follow the order of the items listed here.
  bar.push_back(
      Menu{"View",
           MenuRole::kCustom,
           {
               {"Dashboard", "CmdOrCtrl+1", navigate("dashboard")},
               {"API Inspector", "CmdOrCtrl+2", navigate("inspector")},
               {"Collections", "CmdOrCtrl+3", navigate("collections")},
               {"Scratch", "CmdOrCtrl+4", navigate("scratch")},
               {"Accounts", "CmdOrCtrl+5", navigate("accounts")},
               {"Mock server", "CmdOrCtrl+6", navigate("mock")},
               {"Snapshots", "CmdOrCtrl+7", navigate("changelog")},
               separator,
               {"Settings", "CmdOrCtrl+,", navigate("settings")},
               separator,
               {"Toggle compact toolbar", "CmdOrCtrl+Shift+T", emit("menu:toggle-compact-toolbar")},
           }});
  bar.push_back(
      Menu{"Project",
           MenuRole::kCustom,
           {
               {"Open command palette", "CmdOrCtrl+K", emit("menu:command-palette")},
               {"Open Authentication drawer", "CmdOrCtrl+Shift+A", emit("menu:auth-drawer")},
               separator,
               {"Start mock server", "", emit("menu:mock-start")},
               {"Stop mock server", "", emit("menu:mock-stop")},
           }});
  bar.push_back(Menu{"Window", MenuRole::kWindow, {}});
  return bar;
}

}  // namespace norvale
