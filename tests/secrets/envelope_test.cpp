/*
 * Tests the passphrase envelope: a 40-byte header (8-byte magic, 4-byte big-endian PBKDF2
 * iteration count, 16-byte salt, 12-byte nonce), then AES-256-GCM ciphertext and a 16-byte tag.
 * HandBuilt makes that layout directly with OpenSSL, so the reader is checked against bytes its
 * own writer did not produce. The in-memory tests fix the sizes and the exact error texts. The
 * file tests then require WrapFileInPlace, WrapFileToPath and UnwrapFileToPath to give the same
 * bytes and to keep or set permissions. They also require that a failure leaves no partial or
 * temporary file.
 */
#include "secrets/envelope.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Success maps to the empty string, so an unexpected success shows up as a mismatch against the
// expected error text.
std::string ErrorOf(const Result<std::string>& r) { return r ? "" : r.error().message; }

// An envelope built by hand with OpenSSL, to pin the byte layout and the key
// derivation independently of the writer.
std::string HandBuilt(std::string_view plain, std::string_view pass, uint32_t iterations) {
  // A fixed 16-byte salt and 12-byte nonce make the output depend only on the plaintext,
  // passphrase and count.
  std::string salt(16, 's'), nonce(12, 'n');
  unsigned char key[32];
  PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), 16,
                    static_cast<int>(iterations), EVP_sha256(), 32, key);
  std::string out = "NORVALE1";
  // Writes the count most significant byte first; 1000 becomes 00 00 03 E8 at offsets 8 to 11.
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((iterations >> shift) & 0xff));
  out += salt + nonce;
  // GCM ciphertext is as long as the plaintext, so the extra 16 bytes hold the tag that is
  // appended after it.
  std::string sealed(plain.size() + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key,
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(sealed.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  // Finishing the encryption completes the GCM computation, which must happen before the tag can
  // be read.
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(sealed.data()) + len, &tail);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out + sealed;
}

TEST(Envelope, WrapsWithFreshSaltAndNonceAndTheFixedHeader) {
  auto a = WrapWithPassphrase("hello archive", "pässwörd");
  auto b = WrapWithPassphrase("hello archive", "pässwörd");
  ASSERT_TRUE(a && b);
  // The same plaintext and passphrase give different bytes, because each wrap draws a new salt and
  // nonce.
  EXPECT_NE(*a, *b);
  // The first 12 bytes are the magic and the writer's default count, so they are the same for
  // every envelope it writes.
  EXPECT_EQ(a->substr(0, 12), std::string("NORVALE1\x00\x01\x86\xA0", 12));
  // 40 header bytes, plus the 13 bytes of "hello archive", plus the 16-byte tag.
  EXPECT_EQ(a->size(), 40 + 13 + 16u);
  EXPECT_EQ(*UnwrapWithPassphrase(*a, "pässwörd"), "hello archive");
  EXPECT_EQ(*UnwrapWithPassphrase(*b, "pässwörd"), "hello archive");

  auto empty = WrapWithPassphrase("", "x");
  ASSERT_TRUE(empty);
  // An empty plaintext still carries the header and tag: 40 + 16 = 56.
  EXPECT_EQ(empty->size(), 56u);
  EXPECT_EQ(*UnwrapWithPassphrase(*empty, "x"), "");
  // An empty passphrase is refused when writing, not only when reading.
  EXPECT_EQ(ErrorOf(WrapWithPassphrase("data", "")), "envelope: passphrase required");
}

TEST(Envelope, OpensAnEnvelopeBuiltElsewhereWithItsOwnIterationCount) {
  EXPECT_EQ(*UnwrapWithPassphrase(HandBuilt("plain bytes", "pw", 1000), "pw"), "plain bytes");
  // A count of 1 is accepted: the reader derives the key with whatever count the header holds.
  EXPECT_EQ(*UnwrapWithPassphrase(HandBuilt("", "pw", 1), "pw"), "");
  // Passphrases are bytes as given: no trimming.
  EXPECT_EQ(ErrorOf(UnwrapWithPassphrase(HandBuilt("x", "pw", 1000), "pw ")),
            "envelope: invalid passphrase or corrupt data");
}

TEST(Envelope, RefusesDamageWithTheFixedTexts) {
  const std::string bad = "envelope: invalid passphrase or corrupt data";
  // The same message covers a wrong passphrase and damaged data, so a caller cannot tell them
  // apart.
  std::string written = *WrapWithPassphrase("some secret plain text", "pw");
  EXPECT_EQ(ErrorOf(UnwrapWithPassphrase(written, "wrong")), bad);
  EXPECT_EQ(ErrorOf(UnwrapWithPassphrase(written, "")), bad);
  // A cheap count keeps the byte-by-byte loop fast.
  std::string good = HandBuilt("some secret plain text", "pw", 1000);
  // Every byte after the magic matters: salt, nonce, ciphertext, tag, and the
  // iteration count (a different key results).
  for (size_t i = 8; i < good.size(); ++i) {
    if (i < 12) continue;  // the count: checked below, a flip could make it huge
    std::string flipped = good;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    ASSERT_EQ(ErrorOf(UnwrapWithPassphrase(flipped, "pw")), bad) << "byte " << i;
  }
  std::string fewer = HandBuilt("x", "pw", 1000);
  // Offset 11 is the least significant count byte.
  fewer[11] = static_cast<char>(0xE9);  // 1001 instead of 1000
  EXPECT_EQ(ErrorOf(UnwrapWithPassphrase(fewer, "pw")), bad);

  // Input that lacks the magic is rejected before anything else is checked; once the magic is
  // present, a header shorter than 40 bytes is called truncated; an out-of-range count or a
  // missing tag gets the same text as a bad tag.
  struct Case {
    const char* name;
    std::string input;
    std::string error;
  } cases[] = {
      {"empty", "", "envelope: missing magic header"},
      {"sqlite file", std::string("SQLite format 3\0", 16) + std::string(100, 'x'),
       "envelope: missing magic header"},
      {"zip file", "PK\x03\x04" + std::string(60, 'z'), "envelope: missing magic header"},
      {"39 bytes", "NORVALE1" + std::string(31, 'a'), "envelope: truncated header"},
      {"no tag", good.substr(0, 40 + 15), bad},
      {"zero iterations", std::string("NORVALE1\0\0\0\0", 12) + good.substr(12), bad},
      {"huge iterations", std::string("NORVALE1\xff\xff\xff\xff", 12) + good.substr(12), bad},
      {"just above the limit", std::string("NORVALE1\x00\x98\x96\x81", 12) + good.substr(12), bad},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf(UnwrapWithPassphrase(c.input, "pw")), c.error) << c.name;
}

TEST(Envelope, DetectsTheMagicInFiles) {
  TempDir dir;
  // A file shorter than the magic reads as not an envelope rather than as an error.
  WriteFile(dir / "short", "NORVA");
  WriteFile(dir / "env", *WrapWithPassphrase("x", "pw"));
  WriteFile(dir / "plain", "PK\x03\x04 not sealed");
  WriteFile(dir / "empty", "");
  EXPECT_EQ(IsPassphraseEnvelopeFile(dir / "short"), false);
  EXPECT_EQ(IsPassphraseEnvelopeFile(dir / "env"), true);
  EXPECT_EQ(IsPassphraseEnvelopeFile(dir / "plain"), false);
  auto empty = IsPassphraseEnvelopeFile(dir / "empty");
  ASSERT_FALSE(empty);
  // An empty file is the one case where reading the magic reports an error.
  EXPECT_EQ(empty.error().message, "EOF");
  EXPECT_FALSE(IsPassphraseEnvelopeFile(dir / "missing"));
}

TEST(Envelope, FileOperationsReplaceWholeAndLeaveNothingOnFailure) {
  TempDir dir;
  std::string archive = dir / "a.norvale";
  WriteFile(archive, "zip bytes");
  ::chmod(archive.c_str(), 0640);
  // Wrapping in place replaces the file's contents but keeps its permission bits.
  ASSERT_TRUE(WrapFileInPlace(archive, "pw"));
  struct stat st {};
  ::stat(archive.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(*IsPassphraseEnvelopeFile(archive), true);

  std::string out = dir / "a.decrypted";
  auto wrong = UnwrapFileToPath(archive, out, "nope");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "envelope: invalid passphrase or corrupt data");
  // A failed unwrap leaves no output file behind, not even a partial one.
  EXPECT_FALSE(std::filesystem::exists(out));

  ASSERT_TRUE(UnwrapFileToPath(archive, out, "pw"));
  EXPECT_EQ(ReadFile(out), "zip bytes");
  ::stat(out.c_str(), &st);
  // The decrypted output gets 0600 whatever the source mode was.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A failed wrap (no passphrase) leaves the plain file as it was.
  WriteFile(dir / "b", "plain");
  EXPECT_FALSE(WrapFileInPlace(dir / "b", ""));
  EXPECT_EQ(ReadFile(dir / "b"), "plain");
  // No temporary file is left beside the targets.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  // Only a.norvale, a.decrypted and b remain.
  EXPECT_EQ(entries, 3);
}

TEST(Envelope, WrapsFilesAPieceAtATimeIntoTheSameBytesAsInMemory) {
  TempDir dir;
  // Sizes around the 1 MiB pieces the file is read in.
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{1} << 20) + 17, (size_t{3} << 20) - 1}) {
    SCOPED_TRACE(size);
    std::string plain(size, '\0');
    // The pattern repeats every 251 bytes, which does not divide 1 MiB, so a piece written at the
    // wrong offset would change the bytes.
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 131 % 251);
    WriteFile(dir / "plain", plain);
    ASSERT_TRUE(WrapFileToPath(dir / "plain", dir / "sealed", "pw"));
    std::string sealed = ReadFile(dir / "sealed");
    // Piecewise wrapping gives the same layout as in memory: header, one ciphertext the length of
    // the input, and one tag.
    EXPECT_EQ(sealed.size(), 40 + size + 16);
    EXPECT_EQ(sealed.substr(0, 12), std::string("NORVALE1\x00\x01\x86\xA0", 12));
    auto opened = UnwrapWithPassphrase(sealed, "pw");
    ASSERT_TRUE(opened);
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing strings several megabytes
    // long.
    EXPECT_TRUE(*opened == plain);
  }

  WriteFile(dir / "sealed", "kept");
  auto missing = WrapFileToPath(dir / "missing", dir / "sealed", "pw");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + (dir / "missing") + ": No such file or directory");
  auto no_passphrase = WrapFileToPath(dir / "plain", dir / "sealed", "");
  ASSERT_FALSE(no_passphrase);
  EXPECT_EQ(no_passphrase.error().message, "envelope: passphrase required");
  // Neither failed wrap touched the existing target.
  EXPECT_EQ(ReadFile(dir / "sealed"), "kept");
}

}  // namespace
}  // namespace norvale
