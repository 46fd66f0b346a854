/*
 * Maps each request error kind to a fixed text and builds errors whose message starts with it, so
 * that IsRequestError can later recover the kind from the message alone by checking that prefix.
 */
#include "httpclient/errors.hpp"

namespace norvale::httpclient {

std::string_view KindText(RequestErrorKind kind) {
  switch (kind) {
    case RequestErrorKind::kInvalidUrl: return "invalid url";
    case RequestErrorKind::kTimeout: return "request timed out";
    case RequestErrorKind::kDnsLookup: return "dns lookup failed";
    case RequestErrorKind::kConnectionRefused: return "connection refused";
    case RequestErrorKind::kTlsHandshake: return "tls handshake failed";
  }
  return "";
}

Error RequestError(RequestErrorKind kind, std::string_view message) {
  std::string text(KindText(kind));
  if (!message.empty()) {
    text += ": ";
    text += message;
  }
  return Error{std::move(text)};
}

bool IsRequestError(const Error& error, RequestErrorKind kind) {
  std::string_view text = error.message;
  std::string_view prefix = KindText(kind);
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  // The check after the prefix rejects longer texts, e.g. "connection refusedX" fails while
  // "connection refused: port 80" matches.
  return text.empty() || text.starts_with(": ");
}

}  // namespace norvale::httpclient
