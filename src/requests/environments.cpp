// Environments, the active environment and the variable map of a request.
#include "repository/variable_rename.hpp"
#include "requests/service.hpp"
#include "util/json.hpp"

namespace norvale::requests {

Status Service::RenameEnvironmentVariable(const std::string& project_id, const std::string& from,
                                          const std::string& to) {
  TRY(RenameVariableInProject(d_.db, project_id, from, to));
  return {};
}

namespace {

EnvironmentDTO ToDTO(const Environment& env) {
  return EnvironmentDTO{env.id, env.project_id, env.name, env.vars, env.sort_order};
}

}  // namespace

Result<std::vector<EnvironmentDTO>> Service::ListEnvironments(const std::string& project_id) {
  std::vector<EnvironmentDTO> out;
  if (project_id.empty()) return out;
  for (const Environment& env : TRY(d_.environments.List(project_id))) out.push_back(ToDTO(env));
  return out;
}

Result<std::optional<EnvironmentDTO>> Service::SaveEnvironment(const SaveEnvironmentInput& input) {
  if (input.project_id.empty()) return Fail("project id required");
  auto saved = TRY(d_.environments.Save(EnvironmentInput{
      .id = input.id,
      .project_id = input.project_id,
      .name = input.name,
      .vars = input.vars.value_or(VariableMap{}),
      .sort_order = input.sort_order,
  }));
  if (!saved) return std::optional<EnvironmentDTO>();
  return std::optional<EnvironmentDTO>(ToDTO(*saved));
}

Status Service::DeleteEnvironment(const std::string& environment_id) {
  // The project may keep pointing at the deleted environment; a missing
  // active environment contributes no variables.
  return d_.environments.Delete(environment_id);
}

Status Service::SetActiveEnvironment(const std::string& project_id,
                                     const std::string& environment_id) {
  return d_.projects.UpdateActiveEnvironment(project_id, environment_id);
}

VariableMap Service::ResolveEnvVars(const std::string& project_id) {
  VariableMap vars;
  if (project_id.empty()) return vars;
  // An unreadable project or environment only means no environment
  // variables; the request still goes out.
  if (auto project = d_.projects.GetByID(project_id)) return ResolveEnvVars(*project);
  AddCapturedVars(project_id, vars);
  return vars;
}

VariableMap Service::ResolveEnvVars(const Project& project) {
  VariableMap vars;
  if (!project.active_environment_id.empty()) {
    if (auto env = d_.environments.GetByID(project.active_environment_id); env && *env) {
      vars = (*env)->vars;
    }
  }
  AddCapturedVars(project.id, vars);
  return vars;
}

void Service::AddCapturedVars(const std::string& project_id, VariableMap& vars) {
  // Values captured from earlier responses outrank the environment's.
  d_.captured.EnsureLoaded(project_id);
  if (auto values = d_.captured.Values(project_id)) {
    for (auto& [name, value] : *values) vars[name] = std::move(value);
  }
}

}  // namespace norvale::requests
