// Named variable sets of a project ("environments") and the repository
// interface over table environments. The project's active environment is a
// project field (ProjectRepository::UpdateActiveEnvironment).
//
// Every repository may be called from any thread; the one database
// connection orders the statements.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/variables.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace norvale {

struct Environment {
  std::string id;
  std::string project_id;
  std::string name;
  VariableMap vars;
  int64_t sort_order = 0;
  TimePoint created_at{};
  TimePoint updated_at{};
};

struct EnvironmentInput {
  std::string id;  // empty: a new environment
  std::string project_id;
  std::string name;
  std::optional<VariableMap> vars;  // absent is stored as JSON null
  int64_t sort_order = 0;
};

class EnvironmentRepository {
 public:
  virtual ~EnvironmentRepository() = default;
  // A missing environment is not an error.
  virtual Status Delete(const std::string& id) = 0;
  virtual Result<std::optional<Environment>> GetByID(const std::string& id) = 0;
  // By sort order, then creation time.
  virtual Result<std::vector<Environment>> List(const std::string& project_id) = 0;
  // Updates the environment named by `input.id` (absent when it does not
  // exist), or inserts a new one under a new ID.
  virtual Result<std::optional<Environment>> Save(const EnvironmentInput& input) = 0;
};

}  // namespace norvale
