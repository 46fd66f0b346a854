// minisign signatures over release archives, checked with OpenSSL 3.
//
// A public key is "Ed" + an 8-byte key ID + a 32-byte Ed25519 key (base64,
// 56 characters). A signature file holds an untrusted comment, base64 of
// the algorithm ("Ed": the signature is over the file itself; "ED": over
// its BLAKE2b-512 digest), the key ID and the 64-byte signature, then the
// trusted comment and the global signature over the signature followed by
// the trusted comment's text.
//
// A `VerifiedArchive` can only be made by VerifyArchive, and unpacking
// takes one, so no path reaches the installed folder unverified.
//
// Thread-safety: free functions; no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace norvale::updater {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// Reads the base64 line of a minisign public key; the whole ".pub" file
// (with its "untrusted comment:" line) is accepted too. Errors describe
// what is wrong ("not 42 bytes", "not an Ed25519 key", the base64 error).
Result<PublicKey> ParsePublicKey(std::string_view text);

// An archive file whose signature checked out. Holds only the path: the
// file lives in the caller's private staging folder.
class VerifiedArchive {
 public:
  const std::string& path() const { return path_; }

 private:
  explicit VerifiedArchive(std::string path) : path_(std::move(path)) {}
  friend Result<VerifiedArchive> VerifyArchive(const PublicKey&, const std::string&,
                                               std::string_view);
  std::string path_;
};

// Checks `signature_text` (a ".minisig" file's content) for the file at
// `archive_path`: the key ID must be `key`'s, the signature must hold for
// the file ("Ed") or its BLAKE2b-512 digest ("ED"), and the global
// signature must hold for the signature and the trusted comment. Every
// failure, a malformed file included, is "update signature invalid"; the
// reason goes to the log.
Result<VerifiedArchive> VerifyArchive(const PublicKey& key, const std::string& archive_path,
                                      std::string_view signature_text);

}  // namespace norvale::updater
