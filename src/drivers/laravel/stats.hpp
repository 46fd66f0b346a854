// The Laravel statistics cards of a project.
#pragma once

#include <string>
#include <vector>

#include "core/endpoint.hpp"

namespace norvale::laravel {

// Five cards, in order: routes, controllers, middleware, form_requests,
// models. Never fails: unreadable files simply do not count.
StatsReport Stats(const std::string& project_root, const std::vector<Endpoint>& endpoints);

// "App\X@show" -> "App\X": the text before the last "@" when one stands
// after the first character, else the whole handler.
std::string ControllerOf(const std::string& handler);

}  // namespace norvale::laravel
