// Environments, the active environment and the variable map of a request.
#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "util/json.hpp"

namespace norvale {

namespace {

EnvironmentDTO ToDTO(const Environment& env) {
  return EnvironmentDTO{env.id, env.project_id, env.name, env.vars, env.sort_order};
}

}  // namespace

// An empty project id returns an empty list without touching the store; a failed store read is
// passed up by TRY.
Result<std::vector<EnvironmentDTO>> App::ListEnvironments(const std::string& project_id) {
  std::vector<EnvironmentDTO> out;
  if (project_id.empty()) return out;
  for (const Environment& env : TRY(envs_->List(project_id))) out.push_back(ToDTO(env));
  return out;
}

Result<std::optional<EnvironmentDTO>> App::SaveEnvironment(const SaveEnvironmentInput& input) {
  // A missing project id fails before anything reaches the store.
  if (input.project_id.empty()) return Fail("project id required");
  auto saved = TRY(envs_->Save(EnvironmentInput{
      .id = input.id,
      .project_id = input.project_id,
      .name = input.name,
      .vars = input.vars.value_or(VariableMap{}),
      .sort_order = input.sort_order,
  }));
  // The store can return no environment without an error; that comes back as an empty optional
  // rather than a failure.
  if (!saved) return std::optional<EnvironmentDTO>();
  return std::optional<EnvironmentDTO>(ToDTO(*saved));
}

Status App::DeleteEnvironment(const std::string& environment_id) {
  // The project may keep pointing at the deleted environment; a missing
  // active environment contributes no variables.
  return envs_->Delete(environment_id);
}

Status App::SetActiveEnvironment(const std::string& project_id,
                                 const std::string& environment_id) {
  // Neither id is checked here before being passed to the project store.
  return projects_->UpdateActiveEnvironment(project_id, environment_id);
}

// Builds the map in two layers: the active environment's variables first, then captured values on
// top. For example, environment {token: a, host: h} with captured {token: b} gives {token: b,
// host: h}.
VariableMap App::ResolveEnvVars(const std::string& project_id) {
  VariableMap vars;
  if (project_id.empty()) return vars;
  // An unreadable project or environment only means no environment
  // variables; the request still goes out.
  if (auto project = projects_->GetByID(project_id);
      project && !project->active_environment_id.empty()) {
    // The lookup must succeed and also find an environment; either miss leaves the map empty.
    if (auto env = envs_->GetByID(project->active_environment_id); env && *env) {
      vars = (*env)->vars;
    }
  }
  // Captured values are added even when the project has no active environment.
  AddCapturedVars(project_id, vars);
  return vars;
}

void App::AddCapturedVars(const std::string& project_id, VariableMap& vars) {
  // Values captured from earlier responses outrank the environment's.
  captured_->EnsureLoaded(project_id);
  if (auto values = captured_->Values(project_id)) {
    // Values is a local result, so moving out of it only empties that copy. A failed or empty read
    // leaves the map unchanged.
    for (auto& [name, value] : *values) vars[name] = std::move(value);
  }
}

// Each lambda holds a reference to app, so app must outlive the dispatcher.
void RegisterEnvironmentOperations(App& app, Dispatcher& d) {
  d.Bind("ListEnvironments",
         [&app](const std::string& project_id) { return app.ListEnvironments(project_id); });
  d.Bind("SaveEnvironment",
         [&app](const SaveEnvironmentInput& input) { return app.SaveEnvironment(input); });
  d.Bind("DeleteEnvironment",
         [&app](const std::string& environment_id) { return app.DeleteEnvironment(environment_id); });
  d.Bind("SetActiveEnvironment", [&app](const std::string& project_id,
                                        const std::string& environment_id) {
    return app.SetActiveEnvironment(project_id, environment_id);
  });
}

}  // namespace norvale
