// Projects, settings and the active project.
#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "util/text.hpp"

namespace norvale {

namespace {
// Must hold the same string as the key of this name in app_scan.cpp, which ScanActiveProject
// reads.
constexpr const char* kActiveProjectKey = "active_project_id";
}  // namespace

// Maps each dispatcher operation name to the App method of the same name. The lambdas capture app
// by reference.
void RegisterProjectOperations(App& app, Dispatcher& d) {
  d.Bind("ListProjects", [&app] { return app.ListProjects(); });
  d.Bind("SaveProject", [&app](ProjectInput input) { return app.SaveProject(std::move(input)); });
  d.Bind("UpdateProjectBaseURL", [&app](std::string id, std::string base_url) {
    return app.UpdateProjectBaseURL(id, base_url);
  });
  d.Bind("DeleteProject", [&app](std::string id) { return app.DeleteProject(id); });
  d.Bind("MarkProjectSynced", [&app](std::string id) { return app.MarkProjectSynced(id); });
  d.Bind("GetActiveProjectID", [&app] { return app.GetActiveProjectID(); });
  d.Bind("SetActiveProjectID", [&app](std::string id) { return app.SetActiveProjectID(id); });
  d.Bind("SelectProjectFolder", [&app] { return app.SelectProjectFolder(); });
}

Result<std::vector<Project>> App::ListProjects() { return projects_->List(); }

Result<Project> App::SaveProject(ProjectInput input) {
  // A base URL of only whitespace counts as empty, so it is replaced too.
  if (TrimSpace(input.base_url).empty()) {
    // Offer the framework's usual development address; an undetected
    // folder keeps what it has.
    if (auto resolved = scanner_.Resolve(input.path)) {
      // Only the driver that Resolve picks for the path supplies the default. A non-blank URL
      // given by the caller is never overwritten.
      input.base_url = resolved->driver->Defaults().base_url;
    }
  }
  return projects_->Save(input);
}

Status App::UpdateProjectBaseURL(const std::string& project_id, const std::string& base_url) {
  return projects_->UpdateBaseURL(project_id, base_url);
}

Status App::DeleteProject(const std::string& project_id) { return projects_->Delete(project_id); }

Status App::MarkProjectSynced(const std::string& project_id) {
  return projects_->MarkSynced(project_id);
}

Result<std::string> App::GetActiveProjectID() { return settings_->Get(kActiveProjectKey); }

Status App::SetActiveProjectID(const std::string& project_id) {
  // An empty id removes the setting rather than storing an empty value.
  if (project_id.empty()) return settings_->Delete(kActiveProjectKey);
  return settings_->Set(kActiveProjectKey, project_id);
}

Result<std::string> App::SelectProjectFolder() {
  // Without a dialog service this fails instead of calling through a null pointer.
  if (context_.dialogs == nullptr) return Fail("no folder dialog available");
  return context_.dialogs->SelectFolder("Select Project Folder");
}

}  // namespace norvale
