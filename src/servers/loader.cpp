#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "servers/servers.hpp"

namespace norvale {
namespace {

constexpr const char* kModuleName = "norvale-servers.so";

// Beside the program in a build tree; under lib/norvale in an install
// folder. Only these: the module runs with the program's rights, so it is
// never looked up through the library path or the environment.
std::vector<std::filesystem::path> Candidates() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::filesystem::path dir = exe.parent_path();
  return {dir / kModuleName, dir.parent_path() / "lib" / "norvale" / kModuleName};
}

Result<const ServerFactory*> Open() {
  std::string tried;
  for (const std::filesystem::path& path : Candidates()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      tried += (tried.empty() ? "" : ", ") + path.string();
      continue;
    }
    // Resolved in full now, so a missing symbol fails here and not in the
    // middle of a request; never closed: the servers live as long as the
    // program.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return Fail(std::string("server module: ") + dlerror());
    using Entry = const ServerFactory* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, kServerModuleEntry));
    if (entry == nullptr) return Fail(std::string("server module: ") + dlerror());
    return entry();
  }
  return Fail("server module: not found (looked for " + tried + ")");
}

}  // namespace

Result<const ServerFactory*> Servers() {
  // Opened once; a failure is kept too, as a second attempt would fail alike.
  static const Result<const ServerFactory*> opened = Open();
  return opened;
}

}  // namespace norvale
