// libcurl, loaded at its first use instead of at process start (see
// util/on_demand.hpp): it brings about thirty shared libraries with it (TLS,
// LDAP, Kerberos, SSH, IDN, HTTP/2, compression), though most runs of
// `norvale call` and the first calls of `serve` send no request.
#include <curl/curl.h>

#include <cstdarg>

#include "util/on_demand.hpp"

namespace {

// The soname opened on first use; it is also handed to Symbol and NORVALE_FORWARD with each
// function name.
constexpr const char* kLibrary = "libcurl.so.4";

void* Library() {
  // A function-local static, so the library is opened once, on the first call that reaches here,
  // and the language makes that first initialisation thread-safe.
  static void* handle = norvale::on_demand::Open(kLibrary);
  return handle;
}

template <class Function>
Function* Real(const char* name) {
  // Each lookup calls Library(), so whichever libcurl function is used first is the one that opens
  // the library.
  return norvale::on_demand::Symbol<Function>(Library(), kLibrary, name);
}

}  // namespace

// Params is the parameter list as curl.h declares it and Args the same names passed on, so the two
// must stay in step.
#define NORVALE_CURL_FORWARD(Return, name, Params, Args) \
  NORVALE_FORWARD(kLibrary, Return, name, Params, Args)

NORVALE_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags))
NORVALE_CURL_FORWARD(CURL*, curl_easy_init, (void), ())
NORVALE_CURL_FORWARD(void, curl_easy_cleanup, (CURL * curl), (curl))
NORVALE_CURL_FORWARD(void, curl_easy_reset, (CURL * curl), (curl))
NORVALE_CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * curl), (curl))
NORVALE_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code))
NORVALE_CURL_FORWARD(char*, curl_easy_unescape,
                     (CURL * curl, const char* text, int length, int* out),
                     (curl, text, length, out))
NORVALE_CURL_FORWARD(void, curl_free, (void* p), (p))
NORVALE_CURL_FORWARD(CURLSH*, curl_share_init, (void), ())
NORVALE_CURL_FORWARD(CURLSHcode, curl_share_cleanup, (CURLSH * share), (share))
NORVALE_CURL_FORWARD(curl_slist*, curl_slist_append, (curl_slist * list, const char* text),
                     (list, text))
NORVALE_CURL_FORWARD(void, curl_slist_free_all, (curl_slist * list), (list))
NORVALE_CURL_FORWARD(CURLU*, curl_url, (void), ())
NORVALE_CURL_FORWARD(void, curl_url_cleanup, (CURLU * url), (url))
NORVALE_CURL_FORWARD(CURLUcode, curl_url_get,
                     (CURLU * url, CURLUPart part, char** out, unsigned int flags),
                     (url, part, out, flags))
NORVALE_CURL_FORWARD(CURLUcode, curl_url_set,
                     (CURLU * url, CURLUPart part, const char* text, unsigned int flags),
                     (url, part, text, flags))
NORVALE_CURL_FORWARD(const char*, curl_url_strerror, (CURLUcode code), (code))

#undef NORVALE_CURL_FORWARD

// The variadic ones take one more argument, whose type the option names
// (as libcurl itself reads it).
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  // Looked up once, on the first call, and reused for every later call.
  static auto* real = Real<CURLcode(CURL*, CURLoption, ...)>("curl_easy_setopt");
  va_list args;
  va_start(args, option);
  CURLcode code;
  // libcurl numbers its options in ranges by argument type (CURLOPTTYPE_LONG, OBJECTPOINT,
  // FUNCTIONPOINT, OFF_T, BLOB), so this chain reads the one extra argument with the type the
  // caller passed; reading it with any other type is undefined behaviour in va_arg.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = real(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = real(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // Function pointers are read as void (*)() rather than void*, since a data pointer type need
    // not hold a function pointer.
    code = real(curl, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = real(curl, option, va_arg(args, curl_off_t));
  } else {
    // Blob options take a pointer to a struct curl_blob.
    code = real(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

// Every answer is written through a pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static auto* real = Real<CURLcode(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
  va_list args;
  va_start(args, info);
  CURLcode code = real(curl, info, va_arg(args, void*));
  va_end(args);
  return code;
}

extern "C" CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  static auto* real = Real<CURLSHcode(CURLSH*, CURLSHoption, ...)>("curl_share_setopt");
  va_list args;
  va_start(args, option);
  CURLSHcode code;
  // Share options have no type ranges, so each is named: SHARE and UNSHARE take an int lock-data
  // value, the lock callbacks a function pointer, and anything else, such as user data, a pointer.
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE: code = real(share, option, va_arg(args, int)); break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC: code = real(share, option, va_arg(args, void (*)())); break;
    default: code = real(share, option, va_arg(args, void*)); break;
  }
  va_end(args);
  return code;
}
