// Binds the OpenAPI operations: ExportOpenAPI, SaveOpenAPIToFile.
#pragma once

namespace norvale {
class Dispatcher;
}

namespace norvale::openapi {

class Service;

void Register(Service& service, Dispatcher& dispatcher);

}  // namespace norvale::openapi
