/*
 * Implements the OpenAPI service. ExportOpenAPI loads a project and its endpoints and renders them
 * through Build and ToJSON. SaveOpenAPIToFile reuses that text, asks the front's save dialog for a
 * path and writes the file with WriteFileReplacing. System call failures are reported as step,
 * path and strerror text.
 */
#include "exchange/openapi/service.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exchange/openapi/document.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace norvale::openapi {
namespace {

Error SystemError(std::string_view step, const std::string& path, int error) {
  return Error{fmt::format("{} {}: {}", step, path, std::strerror(error))};
}

}  // namespace

// Only spaces are replaced and the rest is only lower-cased; "My Shop API" gives
// "my-shop-api-openapi.json".
std::string DefaultFileName(const std::string& project_name) {
  std::string name = ToLower(project_name);
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  return name + "-openapi.json";
}

Status WriteFileReplacing(const std::string& path, const std::string& content) {
  // The suffix is the first eight characters of a new UUID. O_EXCL makes open fail rather than
  // reuse a file that already has that name.
  std::string temp = path + ".tmp-" + NewUuid().substr(0, 8);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(SystemError("open", temp, errno));
  const char* data = content.data();
  size_t left = content.size();
  int failure = 0;
  // A short write continues from where it stopped, and EINTR retries. Any other error stops the
  // loop and is kept in failure.
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  // The data is flushed before the rename, so the final name never points at a file whose contents
  // are not yet on disk. Only the first error is kept.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  // The creation mode is narrowed by the umask; the file is meant to be
  // readable by others like any exported document.
  if (failure == 0 && ::chmod(temp.c_str(), 0644) != 0) failure = errno;
  // The rename stays within one folder, so it replaces any existing file in one step.
  if (failure == 0 && std::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  // After a failure at any step the temporary file is removed, and the error names the target
  // path.
  if (failure != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(SystemError("write", path, failure));
  }
  return Ok();
}

Result<std::string> Service::ExportOpenAPI(const std::string& project_id) {
  if (project_id.empty()) return Fail("project id required");
  auto project = projects_.GetByID(project_id);
  if (!project) {
    // Only a not-found lookup becomes ""; other repository errors pass through.
    if (IsProjectNotFound(project.error())) return std::string();
    return std::unexpected(project.error());
  }
  std::vector<Endpoint> endpoints = TRY(endpoints_.List(project_id));
  return ToJSON(Build(*project, endpoints));
}

Result<std::string> Service::SaveOpenAPIToFile(const std::string& project_id) {
  // For an unknown project the export gives "" and the lookup below then fails, so no dialog
  // opens.
  std::string text = TRY(ExportOpenAPI(project_id));
  Project project = TRY(projects_.GetByID(project_id));
  // An empty callback and a callback answering null give the same error.
  Dialogs* dialogs = dialogs_ ? dialogs_() : nullptr;
  if (dialogs == nullptr) return Fail("no save dialog available");
  std::string path = TRY(dialogs->SaveFile("Save OpenAPI spec", DefaultFileName(project.name),
                                           {{"JSON files", "*.json"}}));
  // An empty path means the user cancelled, and nothing is written.
  if (path.empty()) return std::string();
  TRY(WriteFileReplacing(path, text));
  return path;
}

}  // namespace norvale::openapi
