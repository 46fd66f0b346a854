// The passphrase envelope: one whole file sealed with a passphrase the user
// types (project archives, database backups). Independent of the vault.
//
// Bytes: "NORVALE1" | iterations (u32 big-endian) | salt (16) | nonce (12) |
// AES-256-GCM ciphertext ‖ tag (16), to the end of the file. The key is
// PBKDF2-HMAC-SHA-256 of the passphrase's bytes as given, 32 bytes. No
// additional data: the header is not bound into the tag, so a changed header
// shows up as a failed open.
//
// Thread-safety: stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace norvale {

inline constexpr std::string_view kEnvelopeMagic = "NORVALE1";
inline constexpr uint32_t kEnvelopeIterations = 100000;
// The iteration field is not authenticated: a crafted header must not make
// one open attempt cost hours.
inline constexpr uint32_t kEnvelopeMaxIterations = 10'000'000;
inline constexpr size_t kEnvelopeHeaderSize = 40;
inline constexpr size_t kEnvelopeTagSize = 16;

inline constexpr std::string_view kEnvelopePassphraseRequired = "envelope: passphrase required";
inline constexpr std::string_view kEnvelopeMissingMagic = "envelope: missing magic header";
inline constexpr std::string_view kEnvelopeTruncated = "envelope: truncated header";
inline constexpr std::string_view kEnvelopeBad = "envelope: invalid passphrase or corrupt data";

// Whether the file begins with the magic. A file shorter than 8 bytes is no
// error (false); an empty file fails with "EOF", one that cannot be opened
// with the operating system's error.
Result<bool> IsPassphraseEnvelopeFile(const std::string& path);

Result<std::string> WrapWithPassphrase(std::string_view plain, std::string_view passphrase);
// Uses the iteration count stored in the header; counts outside
// 1…kEnvelopeMaxIterations fail like a wrong passphrase.
Result<std::string> UnwrapWithPassphrase(std::string_view envelope, std::string_view passphrase);

// Seals the file: the envelope is built in a temporary file beside it and
// renamed over it, so the plain bytes are never rewritten in place and a
// failure leaves the original. Keeps the file's permission bits.
Status WrapFileInPlace(const std::string& path, std::string_view passphrase);
// Seals `source` into `destination` (temporary file and rename; an existing
// destination keeps its permission bits, a new one is 0600), a piece at a
// time: neither file is held in memory. On any error the destination is
// untouched. `source` may be `destination`.
Status WrapFileToPath(const std::string& source, const std::string& destination,
                      std::string_view passphrase);
// Opens `source` into `destination` (the same way: temporary file and
// rename; 0600 when created). On any error the destination is untouched.
Status UnwrapFileToPath(const std::string& source, const std::string& destination,
                        std::string_view passphrase);

}  // namespace norvale
