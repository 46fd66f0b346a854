// Transport failures of the HTTP client, reduced to five kinds whose texts
// the user interface recognises by substring ("invalid url", "timed out",
// "dns", "connection refused", "tls"). The texts are part of the interface:
// change them and the user interface stops telling failures apart.
//
// A request error reads "<kind text>: <message>", or the kind text alone
// when there is no message, so its kind is also its prefix.
#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace norvale::httpclient {

enum class RequestErrorKind {
  kInvalidUrl,
  kTimeout,
  kDnsLookup,
  kConnectionRefused,
  kTlsHandshake,
};

// "invalid url", "request timed out", "dns lookup failed",
// "connection refused", "tls handshake failed".
std::string_view KindText(RequestErrorKind kind);

// "<kind text>: <message>", or the kind text when `message` is empty.
Error RequestError(RequestErrorKind kind, std::string_view message = {});

// True when `error` is a request error of `kind` (its text is the kind's
// text, alone or followed by ": ").
bool IsRequestError(const Error& error, RequestErrorKind kind);

}  // namespace norvale::httpclient
