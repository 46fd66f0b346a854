// Shared libraries opened at their first use instead of at process start.
//
// A library named in the program is mapped and relocated, and its
// constructors run, before main() in every process, though most runs of
// `norvale call` never use it. A library loaded on demand is not linked:
// the functions of it the program calls are defined under their own names
// (NORVALE_FORWARD), and each looks up the real one in the library, opened
// at the first call. Callers include the library's header and call it as
// usual.
//
// A library that cannot be loaded ends the process with a message, as the
// dynamic loader would have at start-up.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace norvale::on_demand {

inline void* Open(const char* soname) {
  void* opened = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (opened == nullptr) {
    std::fprintf(stderr, "norvale: cannot load %s: %s\n", soname, ::dlerror());
    std::abort();
  }
  return opened;
}

template <class Function>
Function* Symbol(void* library, const char* soname, const char* name) {
  void* address = ::dlsym(library, name);
  if (address == nullptr) {
    std::fprintf(stderr, "norvale: %s has no %s\n", soname, name);
    std::abort();
  }
  return reinterpret_cast<Function*>(address);
}

}  // namespace norvale::on_demand

// Defines `name` to call the function of that name in the library that
// `Library()` (a function of the including file, returning the handle)
// opens; each resolves its counterpart once, in a thread-safe static.
#define NORVALE_FORWARD(soname, Return, name, Params, Args)                                    \
  extern "C" Return name Params {                                                              \
    static auto* real = ::norvale::on_demand::Symbol<Return Params>(Library(), soname, #name); \
    return real Args;                                                                          \
  }
