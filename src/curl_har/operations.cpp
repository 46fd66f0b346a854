/*
 * Registers the five cURL and HAR operations of one Service with a Dispatcher. Each operation is
 * bound under its name, with the argument names its lambda takes in parameter order. Every lambda
 * captures the service by reference and forwards straight to the matching member.
 */
#include "curl_har/operations.hpp"

namespace norvale::curl_har {

void Register(Service& service, Dispatcher& d) {
  d.Bind("ImportCurl",
         [&service](const std::string& command) { return service.ImportCurl(command); },
         {"command"});
  d.Bind("ExportCurl",
         [&service](const std::string& method, const std::string& url,
                    const std::map<std::string, std::string>& headers, const std::string& body) {
           return service.ExportCurl(method, url, headers, body);
         },
         {"method", "url", "headers", "body"});
  d.Bind("ImportHAR", [&service](const std::string& text) { return service.ImportHAR(text); },
         {"harText"});
  // Bound without a name list, matching a lambda that takes no arguments.
  d.Bind("PickFile", [&service] { return service.PickFile(); });
  d.Bind("SaveResponseToFile",
         [&service](const std::string& method, const std::string& path, const std::string& body) {
           return service.SaveResponseToFile(method, path, body);
         },
         {"method", "path", "body"});
}

}  // namespace norvale::curl_har
