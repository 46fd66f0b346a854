#include "drivers/laravel/route_list.hpp"

#include <filesystem>

#include <fmt/core.h>

#include "drivers/laravel/errors.hpp"
#include "util/text.hpp"

namespace norvale::laravel {
namespace {

// A text field: absent or null reads as empty; any other non-text value is a
// decoding error.
Status ReadText(const Json& route, const char* key, size_t index, std::string& out) {
  auto it = route.find(key);
  if (it == route.end() || it->is_null()) return Ok();
  if (!it->is_string()) {
    return Fail(fmt::format("route {}: \"{}\" is {}, not a string", index, key, it->type_name()));
  }
  out = it->get<std::string>();
  return Ok();
}

Status ReadMethod(const Json& route, size_t index, std::string& out) {
  auto it = route.find("method");
  if (it != route.end() && it->is_array()) {
    for (const Json& item : *it) {
      if (!item.is_string()) {
        return Fail(fmt::format("route {}: \"method\" holds {}, not a string", index,
                                item.type_name()));
      }
      if (!out.empty()) out += '|';
      out += item.get<std::string>();
    }
    return Ok();
  }
  return ReadText(route, "method", index, out);
}

}  // namespace

Result<std::vector<RawRoute>> DecodeRoutes(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return Fail("malformed JSON");
  if (!parsed.is_array()) return Fail(fmt::format("expected an array, found {}", parsed.type_name()));
  std::vector<RawRoute> routes;
  routes.reserve(parsed.size());
  for (size_t i = 0; i < parsed.size(); ++i) {
    const Json& item = parsed[i];
    RawRoute route;
    if (item.is_null()) {
      routes.push_back(std::move(route));
      continue;
    }
    if (!item.is_object()) {
      return Fail(fmt::format("route {}: expected an object, found {}", i, item.type_name()));
    }
    TRY(ReadMethod(item, i, route.method));
    TRY(ReadText(item, "uri", i, route.uri));
    TRY(ReadText(item, "name", i, route.name));
    TRY(ReadText(item, "action", i, route.action));
    TRY(ReadText(item, "domain", i, route.domain));
    if (auto it = item.find("middleware"); it != item.end()) route.middleware = *it;
    routes.push_back(std::move(route));
  }
  return routes;
}

size_t MatchBalancedArray(std::string_view text, size_t open) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

std::optional<std::string_view> ExtractJsonArray(std::string_view output) {
  std::optional<std::string_view> best;
  size_t best_count = 0;
  size_t pos = 0;
  while (true) {
    size_t open = output.find('[', pos);
    if (open == std::string_view::npos) break;
    size_t close = MatchBalancedArray(output, open);
    if (close == std::string_view::npos) {
      pos = open + 1;
      continue;
    }
    std::string_view candidate = output.substr(open, close - open + 1);
    auto routes = DecodeRoutes(candidate);
    if (routes && routes->size() > best_count) {
      best = candidate;
      best_count = routes->size();
    }
    pos = close + 1;
  }
  return best;
}

Result<std::vector<RawRoute>> RunArtisanRouteList(const Context& ctx, ProcessRunner& runner,
                                                  PhpResolver& php,
                                                  const std::string& project_root) {
  auto interpreter = php.Resolve(ctx);
  if (!interpreter) return Fail(std::string(kPhpNotFound));
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(project_root) / "artisan", ec)) {
    return Fail(std::string(kArtisanNotFound));
  }

  ProcessSpec spec;
  spec.program = *interpreter;
  spec.args = {"artisan", "route:list", "--json"};
  spec.working_dir = project_root;
  spec.env = php.ChildEnvironment(ctx);
  auto run = runner.Run(ctx, spec);
  if (!run) return Fail(ArtisanFailedError{-1, std::string(TrimSpace(run.error().message))}.Message());
  if (!run->Succeeded()) {
    int code = run->end == ProcessEnd::kExited ? run->exit_code : -1;
    std::string err(TrimSpace(run->err));
    if (err.empty()) err = std::string(TrimSpace(run->start_error));
    return Fail(ArtisanFailedError{code, std::move(err)}.Message());
  }

  std::string_view out = TrimSpace(run->out);
  if (out.empty()) return Fail(std::string(kNoRoutes));
  auto array = ExtractJsonArray(out);
  if (!array) return Fail(fmt::format("{}: {}", kInvalidJson, kNoJsonArray));
  auto routes = DecodeRoutes(*array);
  if (!routes) return Fail(fmt::format("{}: {}", kInvalidJson, routes.error().message));
  return routes;
}

}  // namespace norvale::laravel
