// The updater's signature check and unpacking over arbitrary archives. Each
// input is signed in-process with a key made at start (the "ED" form the
// release tool writes), so it reaches Unpack through the one path that
// exists: VerifyArchive. After unpacking, nothing may exist beside the
// destination but the archive itself, and no link inside it may resolve
// outside.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "secrets/base64.hpp"
#include "updater/minisign.hpp"
#include "updater/unpack.hpp"
#include "util/file_io.hpp"

namespace {

namespace fs = std::filesystem;
using norvale::updater::PublicKey;

// Holds one Ed25519 key, a random 8-byte key id, the PublicKey parsed from the same key and id,
// and a temporary root directory; one static instance serves every input, and its destructor
// removes the root and frees the key at exit.
struct Signer {
  EVP_PKEY* key = nullptr;
  std::string key_id = std::string(8, '\0');
  PublicKey public_key;
  std::string root;

  Signer() {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    RAND_bytes(reinterpret_cast<unsigned char*>(key_id.data()), 8);
    unsigned char raw[32];
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &length);
    // "Ed" followed by the key id and the 32 raw key bytes, base64-encoded, is the text
    // ParsePublicKey reads; the dereference on the next line assumes that parse succeeds.
    std::string text = "Ed" + key_id + std::string(reinterpret_cast<char*>(raw), 32);
    public_key = *norvale::updater::ParsePublicKey(norvale::Base64Encode(text));
    char templ[] = "/tmp/norvale-update-fuzz-XXXXXX";
    // mkdtemp fills in the XXXXXX of the local buffer, and root copies the resulting path before
    // the buffer goes out of scope.
    root = ::mkdtemp(templ);
  }

  ~Signer() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
    EVP_PKEY_free(key);
  }
  // Copying is deleted so two objects never free the same key or remove the same directory.
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // One-shot EVP_DigestSign with a null digest, as Ed25519 requires; the result is always taken as
  // 64 bytes.
  std::string Sign(const std::string& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(signature), 64);
  }

  // Builds a signature file in the prehashed "ED" form: the BLAKE2b-512 digest of the data is
  // signed, line two is base64 of "ED", key id and signature, then the trusted comment, then a
  // global signature over the signature bytes followed by the comment text.
  std::string SignatureFor(const std::string& data) const {
    unsigned char digest[64];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr);
    std::string signature = Sign(std::string(reinterpret_cast<char*>(digest), 64));
    const std::string comment = "timestamp:0\tfile:fuzz.zip";
    return "untrusted comment: fuzz\n" + norvale::Base64Encode("ED" + key_id + signature) +
           "\ntrusted comment: " + comment + "\n" +
           norvale::Base64Encode(Sign(signature + comment)) + "\n";
  }
};

// True when the normalized path lies under root; for example /r/out/a against /r/out gives "a"
// (inside), while /r/x gives "../x" (outside).
bool Inside(const fs::path& path, const fs::path& root) {
  auto rel = path.lexically_normal().lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the key pair and the directory are made once for the whole run rather than once per
  // input.
  static const Signer signer;
  const std::string archive = signer.root + "/update.zip";
  const std::string dest = signer.root + "/out";
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!norvale::ReplaceFile(archive, bytes)) std::abort();
  auto verified =
      norvale::updater::VerifyArchive(signer.public_key, archive, signer.SignatureFor(bytes));
  if (!verified) std::abort();  // a correct signature must always pass
  fs::create_directory(dest);
  // Caps each input's output at 200 entries, 1 MiB per entry and 4 MiB in total, so a hostile
  // archive cannot fill the disk.
  norvale::updater::UnpackLimits limits{
      .max_entries = 200, .max_entry_bytes = 1 << 20, .max_total_bytes = 4 << 20};
  (void)norvale::updater::Unpack(*verified, dest, limits);

  // After unpacking, root may hold only the archive and dest; any other entry means the unpacker
  // wrote beside dest.
  for (const auto& entry : fs::directory_iterator(signer.root)) {
    if (entry.path() != archive && entry.path() != dest) std::abort();  // written outside
  }
  // Both dest and the link targets are compared as canonical paths, so a symlinked prefix such as
  // /tmp resolves the same way on both sides.
  const fs::path real_dest = fs::canonical(dest);
  for (const auto& entry : fs::recursive_directory_iterator(dest)) {
    if (!entry.is_symlink()) continue;
    std::error_code error;
    // A link whose resolution fails reports an error and is skipped, so only resolvable targets
    // are checked.
    fs::path target = fs::weakly_canonical(entry.path(), error);
    if (!error && !Inside(target, real_dest) && target != real_dest)
      std::abort();  // link leaves dest
  }
  // Clears dest so the next input unpacks into an empty directory.
  fs::remove_all(dest);
  return 0;
}
