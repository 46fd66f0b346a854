// Exporting a project's endpoints as an OpenAPI document: as text for the
// clipboard, and as a file the user picks in a save dialog.
//
// Thread-safety: every method may be called from any worker thread (the
// save dialog blocks the calling thread until the user answers).
#pragma once

#include <functional>
#include <string>

#include "bridge/shell_context.hpp"
#include "domain/project.hpp"
#include "util/result.hpp"

namespace norvale::openapi {

class Service {
 public:
  // The repositories are borrowed. `dialogs` answers the front's dialogs
  // at call time (null before the front started, or when it has none).
  Service(ProjectRepository& projects, EndpointRepository& endpoints,
          std::function<Dialogs*()> dialogs)
      : projects_(projects), endpoints_(endpoints), dialogs_(std::move(dialogs)) {}

  // The document as indented JSON; "" for an unknown project.
  Result<std::string> ExportOpenAPI(const std::string& project_id);
  // Asks where to save, then writes the document there (rw-r--r--) through
  // a temporary file beside it, so an existing file is replaced whole or
  // not at all. The written path, or "" when the user cancelled.
  Result<std::string> SaveOpenAPIToFile(const std::string& project_id);

 private:
  ProjectRepository& projects_;
  EndpointRepository& endpoints_;
  std::function<Dialogs*()> dialogs_;
};

// The dialog's suggestion: the name lower-cased, blanks as "-",
// "-openapi.json" after it.
std::string DefaultFileName(const std::string& project_name);

// Writes `content` to `path` through "<path>.tmp-<random>" in the same
// folder and a rename; the temporary file is removed on failure.
Status WriteFileReplacing(const std::string& path, const std::string& content);

}  // namespace norvale::openapi
