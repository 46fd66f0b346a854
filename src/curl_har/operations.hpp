// The dispatch-table entries of the cURL and HAR operations.
#pragma once

#include "bridge/dispatcher.hpp"
#include "curl_har/service.hpp"

namespace norvale::curl_har {

// Binds ImportCurl, ExportCurl, ImportHAR, PickFile and SaveResponseToFile.
// `service` must outlive `dispatcher`'s calls.
void Register(Service& service, Dispatcher& dispatcher);

}  // namespace norvale::curl_har
