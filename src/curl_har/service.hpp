// Moving requests in and out as cURL command lines and HAR files, and the
// two small file operations of the request screen: choosing a file for a
// multipart part and saving a response body.
//
// Thread-safety: every operation may run on any worker thread at once; the
// service keeps no state beyond the dialog source it was built with.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/shell_context.hpp"
#include "curl_har/curl.hpp"
#include "curl_har/har.hpp"
#include "util/result.hpp"

namespace norvale::curl_har {

class Service {
 public:
  // `shell` is the front's context, filled in when the front starts and
  // read at each call; without dialogs (the command line) the dialog
  // operations fail. It must outlive the service.
  explicit Service(const ShellContext& shell);

  // Empty (null) for a command without words.
  Result<std::optional<CurlImport>> ImportCurl(const std::string& command) const;
  std::string ExportCurl(const std::string& method, const std::string& url,
                         const std::map<std::string, std::string>& headers,
                         const std::string& body) const;
  // "empty HAR", "invalid HAR JSON: <reason>".
  Result<std::vector<HAREntry>> ImportHAR(const std::string& text) const;
  // The chosen path, or "" when the user cancels.
  Result<std::string> PickFile() const;
  // "empty body" for nothing to save; "" when the user cancels the dialog;
  // otherwise the path written.
  Result<std::string> SaveResponseToFile(const std::string& method, const std::string& path,
                                         const std::string& body) const;

 private:
  Result<Dialogs*> RequireDialogs() const;

  const ShellContext& shell_;
};

}  // namespace norvale::curl_har
