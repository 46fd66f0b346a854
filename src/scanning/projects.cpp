// Projects, settings and the active project.
#include "scanning/service.hpp"
#include "util/text.hpp"

namespace norvale::scanning {

namespace {
// This must equal the key scan.cpp reads in ScanActiveProject, or scanning the active project
// would find no project.
constexpr const char* kActiveProjectKey = "active_project_id";
}  // namespace

Result<std::vector<Project>> Service::ListProjects() { return d_.projects.List(); }

Result<Project> Service::SaveProject(ProjectInput input) {
  // A base URL of only blanks counts as empty; when the folder resolves to a driver, that driver's
  // default address is saved instead.
  if (TrimSpace(input.base_url).empty()) {
    // Offer the framework's usual development address; an undetected
    // folder keeps what it has.
    if (auto resolved = d_.scanner.Resolve(input.path)) {
      input.base_url = resolved->driver->Defaults().base_url;
    }
  }
  return d_.projects.Save(input);
}

Status Service::UpdateProjectBaseURL(const std::string& project_id, const std::string& base_url) {
  return d_.projects.UpdateBaseURL(project_id, base_url);
}

Status Service::DeleteProject(const std::string& project_id) {
  return d_.projects.Delete(project_id);
}

Status Service::MarkProjectSynced(const std::string& project_id) {
  return d_.projects.MarkSynced(project_id);
}

Result<std::string> Service::GetActiveProjectID() { return d_.settings.Get(kActiveProjectKey); }

Status Service::SetActiveProjectID(const std::string& project_id) {
  // An empty ID removes the setting instead of storing an empty value.
  if (project_id.empty()) return d_.settings.Delete(kActiveProjectKey);
  return d_.settings.Set(kActiveProjectKey, project_id);
}

Result<std::string> Service::SelectProjectFolder() {
  // Without a dialog service this fails rather than answering an empty path.
  if (d_.shell.dialogs == nullptr) return Fail("no folder dialog available");
  return d_.shell.dialogs->SelectFolder("Select Project Folder");
}

}  // namespace norvale::scanning
