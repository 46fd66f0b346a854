// The project folder under inspection, and reading a Laravel-style project's
// APP_URL from its environment files.
//
// Thread-safety: WorkspaceService may be called from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "util/result.hpp"

namespace norvale {

inline constexpr std::string_view kInvalidProjectPath = "invalid project path";

struct Workspace {
  std::string path;  // absolute
  std::string name;  // the folder's last path element
};

class WorkspaceService {
 public:
  // Makes the path absolute and checks it is a folder ("invalid project
  // path" otherwise); it becomes the current workspace.
  Result<Workspace> Open(const std::string& path);
  std::optional<Workspace> Current() const;
  void Close();

 private:
  mutable std::mutex mutex_;
  std::optional<Workspace> current_;
};

// The first non-empty APP_URL of ".env", ".env.local", ".env.example" in
// `project_root` (quotes stripped); "" when none holds one.
std::string ReadDotenvAppURL(const std::string& project_root);

void to_json(nlohmann::json& json, const Workspace& value);

}  // namespace norvale
