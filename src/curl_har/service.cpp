/*
 * A thin service layer for cURL and HAR operations. Parsing and formatting forward to the free
 * functions. The two file operations first take the dialog source from the shell context, failing
 * when it has none, then open or save a file through it.
 */
#include "curl_har/service.hpp"

#include "curl_har/save_file.hpp"

namespace norvale::curl_har {

Service::Service(const ShellContext& shell) : shell_(shell) {}

Result<std::optional<CurlImport>> Service::ImportCurl(const std::string& command) const {
  return ParseCurl(command);
}

std::string Service::ExportCurl(const std::string& method, const std::string& url,
                                const std::map<std::string, std::string>& headers,
                                const std::string& body) const {
  return FormatCurl(method, url, headers, body);
}

Result<std::vector<HAREntry>> Service::ImportHAR(const std::string& text) const {
  return ParseHAR(text);
}

// Reads the context at each call, so dialogs set after construction are seen.
Result<Dialogs*> Service::RequireDialogs() const {
  if (shell_.dialogs == nullptr) return Fail("no file dialog available");
  return shell_.dialogs;
}

Result<std::string> Service::PickFile() const {
  Dialogs* dialogs = TRY(RequireDialogs());
  return dialogs->OpenFile("Select file", {});
}

Result<std::string> Service::SaveResponseToFile(const std::string& method, const std::string& path,
                                                const std::string& body) const {
  // Checked before any dialog opens, so an empty body never shows one.
  if (body.empty()) return Fail("empty body");
  Dialogs* dialogs = TRY(RequireDialogs());
  std::string chosen = TRY(dialogs->SaveFile("Save response", DefaultResponseFileName(method, path),
                                             {{"JSON", "*.json"}, {"All", "*"}}));
  // An empty choice means the user cancelled: nothing is written and "" is returned.
  if (chosen.empty()) return std::string();
  TRY(WriteFileReplacing(chosen, body));
  return chosen;
}

}  // namespace norvale::curl_har
