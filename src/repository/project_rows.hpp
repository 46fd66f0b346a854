// Rows of most tables belong to a project through a foreign key to
// `projects`. Storing one under an ID that names no project fails with
// SQLite's "FOREIGN KEY constraint failed", which tells the user nothing;
// wrapped around such a statement (one whose only foreign key is the
// project's), this turns that failure into "project not found".
#pragma once

#include <string>

#include "domain/project.hpp"
#include "util/result.hpp"

namespace norvale {

inline constexpr std::string_view kForeignKeyFailed = "FOREIGN KEY constraint failed";

inline Status ProjectMustExist(Status status) {
  if (!status && status.error().message == kForeignKeyFailed)
    return Fail(std::string(kProjectNotFound));
  return status;
}

}  // namespace norvale
