/*
 * Verifies minisign signatures of downloaded archives with OpenSSL. ParsePublicKey splits a key
 * line into its ID and Ed25519 key. VerifyArchive runs Check, which parses the four signature
 * lines, matches the key ID, and verifies the signature over either the mapped file or its
 * BLAKE2b-512 digest. Check then verifies the global signature over the signature and the trusted
 * comment. Any failure is logged with its reason and reported as one generic error, and only
 * success yields a VerifiedArchive.
 */
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "secrets/base64.hpp"
#include "util/handle.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace norvale::updater {
namespace {

using PkeyHandle = Handle<EVP_PKEY, EVP_PKEY_free>;
using MdCtxHandle = Handle<EVP_MD_CTX, EVP_MD_CTX_free>;
using MdHandle = Handle<EVP_MD, EVP_MD_free>;

// Ed25519 signatures are 64 bytes; Check relies on this size for both the archive signature and
// the global signature.
constexpr size_t kSignatureBytes = 64;

// Splits on '\n' and strips one trailing '\r', so CRLF files parse the same way; a final newline
// adds no empty line. For example, "a\r\nb\n" gives "a" then "b", and the loop ends once the text
// is empty.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Builds a key object from the raw 32 bytes on each call and does a one-shot verify; any OpenSSL
// setup failure counts as a non-matching signature.
bool Ed25519Verify(const PublicKey& key, const uint8_t* signature, const uint8_t* message,
                   size_t length) {
  PkeyHandle pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  if (!pkey) return false;
  MdCtxHandle ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  // Ed25519 is one-shot: a null message pointer is refused even for no bytes.
  static const uint8_t kEmpty = 0;
  return EVP_DigestVerify(ctx.get(), signature, kSignatureBytes, length == 0 ? &kEmpty : message,
                          length) == 1;
}

// A read-only view of a whole file, mapped rather than read, so a large
// archive is not copied into the heap for the legacy whole-file signature.
class MappedFile {
 public:
  // Opens, maps and then closes the descriptor, since the mapping stays valid without it. An empty
  // file is not mapped, leaving data() null and size() 0, which Ed25519Verify handles through its
  // empty-message path.
  static Result<MappedFile> Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return Fail("stat " + path + ": " + std::strerror(errno));
    }
    MappedFile file;
    file.size_ = static_cast<size_t>(st.st_size);
    if (file.size_ > 0) {
      void* data = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) {
        ::close(fd);
        return Fail("map " + path + ": " + std::strerror(errno));
      }
      file.data_ = static_cast<const uint8_t*>(data);
    }
    ::close(fd);
    return file;
  }
  // Move-only: the source gives up its pointer and size, so only one object unmaps a given
  // mapping.
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
  }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  MappedFile() = default;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Streams the mapped file through BLAKE2B-512 in 1 MiB steps; for example, a 2.5 MiB archive takes
// updates of 1, 1 and 0.5 MiB. It fails if the algorithm cannot be fetched or the final length is
// not 64 bytes.
Result<std::array<uint8_t, 64>> Blake2b512(const std::string& path) {
  MappedFile file = TRY(MappedFile::Open(path));
  MdHandle md(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr));
  MdCtxHandle ctx(EVP_MD_CTX_new());
  if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1)
    return Fail("BLAKE2b-512 unavailable");
  // In steps, so the mapped pages can be dropped behind the digest.
  constexpr size_t kStep = size_t{1} << 20;
  for (size_t at = 0; at < file.size(); at += kStep) {
    size_t n = std::min(kStep, file.size() - at);
    if (EVP_DigestUpdate(ctx.get(), file.data() + at, n) != 1) return Fail("digest failed");
    ::madvise(const_cast<uint8_t*>(file.data() + (at & ~size_t{4095})), n, MADV_DONTNEED);
  }
  std::array<uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return Fail("digest failed");
  }
  return digest;
}

// The check itself; the error says why, for the log only.
Status Check(const PublicKey& key, const std::string& archive_path,
             std::string_view signature_text) {
  std::vector<std::string_view> lines = Lines(signature_text);
  // Four is the minimum; any lines after the fourth are ignored.
  if (lines.size() < 4) return Fail("expected four lines");
  if (!lines[0].starts_with("untrusted comment:")) return Fail("no untrusted comment");
  std::string signature = TRY_WRAP("signature", Base64Decode(TrimSpace(lines[1])));
  // The decoded line must be 2 algorithm bytes, 8 key ID bytes and 64 signature bytes, 74 in all.
  if (signature.size() != 2 + key.key_id.size() + kSignatureBytes)
    return Fail("signature is not 74 bytes");
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return Fail("no trusted comment");
  std::string_view trusted = lines[2].substr(kTrusted.size());
  std::string global = TRY_WRAP("global signature", Base64Decode(TrimSpace(lines[3])));
  if (global.size() != kSignatureBytes) return Fail("global signature is not 64 bytes");

  // The first two bytes choose what was signed: "ED" means the BLAKE2b-512 digest, and "Ed" means
  // the whole file. The comparison is case-sensitive, so any other pair is refused.
  std::string_view algorithm = std::string_view(signature).substr(0, 2);
  // Checked before any hashing, so a signature from a different key is refused without reading the
  // archive.
  if (std::memcmp(signature.data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
    return Fail("signed by another key");
  }
  const auto* sig = reinterpret_cast<const uint8_t*>(signature.data() + 2 + key.key_id.size());
  if (algorithm == "ED") {
    std::array<uint8_t, 64> digest = TRY(Blake2b512(archive_path));
    if (!Ed25519Verify(key, sig, digest.data(), digest.size()))
      return Fail("signature does not match the archive");
  } else if (algorithm == "Ed") {
    MappedFile file = TRY(MappedFile::Open(archive_path));
    if (!Ed25519Verify(key, sig, file.data(), file.size()))
      return Fail("signature does not match the archive");
  } else {
    return Fail("unknown signature algorithm");
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment's text
  // without its "trusted comment: " prefix, which binds the comment to this particular signature.
  std::string signed_comment(reinterpret_cast<const char*>(sig), kSignatureBytes);
  signed_comment.append(trusted);
  if (!Ed25519Verify(key, reinterpret_cast<const uint8_t*>(global.data()),
                     reinterpret_cast<const uint8_t*>(signed_comment.data()),
                     signed_comment.size())) {
    return Fail("trusted comment does not match its signature");
  }
  return Ok();
}

}  // namespace

// Takes the single non-empty line that is not an untrusted comment; a second such line is an
// error, so a file holding two keys is refused.
Result<PublicKey> ParsePublicKey(std::string_view text) {
  std::string_view line;
  for (std::string_view candidate : Lines(text)) {
    candidate = TrimSpace(candidate);
    if (candidate.empty() || candidate.starts_with("untrusted comment:")) continue;
    if (!line.empty()) return Fail("more than one key line");
    line = candidate;
  }
  std::string bytes = TRY(Base64Decode(line));
  // The decoded key is "Ed", then the 8 key ID bytes at offset 2, then the 32 key bytes at offset
  // 10.
  if (bytes.size() != 42) return Fail("not 42 bytes");
  if (bytes.compare(0, 2, "Ed") != 0) return Fail("not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes.data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes.data() + 10, key.key.size());
  return key;
}

Result<VerifiedArchive> VerifyArchive(const PublicKey& key, const std::string& archive_path,
                                      std::string_view signature_text) {
  // Only the generic message reaches the caller; the specific reason from Check goes to the log
  // alone.
  if (Status checked = Check(key, archive_path, signature_text); !checked) {
    Log("update: signature check failed: {}", checked.error().message);
    return Fail("update signature invalid");
  }
  return VerifiedArchive(archive_path);
}

}  // namespace norvale::updater
