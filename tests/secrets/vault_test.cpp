/*
 * Tests the secret vault and how its key is found. Vault values are "v1:" plus base64 of nonce,
 * ciphertext and tag, while empty and unprefixed strings pass through unchanged. Base64Decode
 * reports the offset of the failing byte. FakeKeyStore scripts the credential store's answer and
 * records every Store call, so the LoadOrCreateKey tests can pin the order: a valid store entry,
 * then the key file, then a new key saved to the store or, failing that, to the file. An
 * unreadable store with no key file, or an unusable key file, is an error, and neither is
 * overwritten.
 */
#include "secrets/vault.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <functional>

#include <deque>
#include <filesystem>

#include "secrets/base64.hpp"
#include "secrets/key_store.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// A key with every byte equal to fill, so different fills give different keys.
VaultKey KeyOf(uint8_t fill) {
  VaultKey key;
  key.fill(fill);
  return key;
}

std::string KeyText(const VaultKey& key) {
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

TEST(Base64, RoundTripsAndRejectsDamage) {
  for (const std::string& plain : std::vector<std::string>{
           "", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    std::string text = Base64Encode(plain);
    auto back = Base64Decode(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, plain);
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  struct Bad {
    const char* text;
    const char* error;
  };
  // Padding is required and is allowed only at the end, and no characters outside the alphabet are
  // accepted; each error names the first offset that cannot be decoded.
  for (Bad bad : {Bad{"Zm9", "illegal base64 data at input byte 3"},
                  Bad{"Zm8", "illegal base64 data at input byte 3"},
                  Bad{"Zm=8", "illegal base64 data at input byte 2"},
                  Bad{"Z===", "illegal base64 data at input byte 1"},
                  Bad{"Zm8=Zm8=", "illegal base64 data at input byte 4"},
                  Bad{"Zm 8", "illegal base64 data at input byte 2"},
                  Bad{"Zm9v-A==", "illegal base64 data at input byte 4"}}) {
    auto decoded = Base64Decode(bad.text);
    ASSERT_FALSE(decoded.has_value()) << bad.text;
    EXPECT_EQ(decoded.error().message, bad.error) << bad.text;
  }
}

TEST(Vault, EncryptsWithAFreshNonceEachTime) {
  Vault vault(KeyOf(7));
  auto first = vault.Encrypt("s3cret-token");
  auto second = vault.Encrypt("s3cret-token");
  ASSERT_TRUE(first && second);
  // Each call draws a new nonce, so equal plaintexts never give equal stored values.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->starts_with("v1:"));
  // nonce (12) + plaintext (12) + tag (16) bytes
  EXPECT_EQ(Base64Decode(first->substr(3))->size(), 12u + 12u + 16u);
  EXPECT_EQ(vault.Decrypt(*first).value(), "s3cret-token");
  EXPECT_EQ(vault.Decrypt(*second).value(), "s3cret-token");
  EXPECT_EQ(first->find("s3cret"), std::string::npos);
}

TEST(Vault, EmptyAndLegacyValuesPassThrough) {
  Vault vault(KeyOf(7));
  EXPECT_EQ(vault.Encrypt("").value(), "");
  EXPECT_EQ(vault.Decrypt("").value(), "");
  // A value without the "v1:" prefix is returned as it is, so secrets stored before encryption
  // still read.
  EXPECT_EQ(vault.Decrypt("plain-token-from-before").value(), "plain-token-from-before");
  auto unicode = vault.Encrypt("päss✓");
  EXPECT_EQ(vault.Decrypt(*unicode).value(), "päss✓");
}

TEST(Vault, DecryptFailures) {
  Vault vault(KeyOf(7));
  std::string good = vault.Encrypt("token").value();
  std::string altered = Base64Decode(good.substr(3)).value();
  // Offset 14 lies in the ciphertext, after the 12-byte nonce, so the tag check fails.
  altered[14] ^= 0x01;
  struct Case {
    const char* name;
    std::string stored;
    std::string error;
  };
  // Only lengths below the 12-byte nonce count as too short; a 20-byte value has room for no tag
  // and fails authentication instead.
  std::vector<Case> cases = {
      {"prefix only", "v1:", "secrets: ciphertext too short"},
      {"shorter than a nonce", "v1:" + Base64Encode("short"), "secrets: ciphertext too short"},
      {"damaged base64", "v1:***", "illegal base64 data at input byte 0"},
      {"altered bytes", "v1:" + Base64Encode(altered), "cipher: message authentication failed"},
      {"no tag", "v1:" + Base64Encode(std::string(20, 'x')),
       "cipher: message authentication failed"},
  };
  for (const Case& c : cases) {
    auto plain = vault.Decrypt(c.stored);
    ASSERT_FALSE(plain.has_value()) << c.name;
    EXPECT_EQ(plain.error().message, c.error) << c.name;
  }
  Vault other(KeyOf(8));
  auto wrong_key = other.Decrypt(good);
  ASSERT_FALSE(wrong_key.has_value());
  EXPECT_EQ(wrong_key.error().message, "cipher: message authentication failed");
}

// A credential store that answers from a script and records what it is given.
class FakeKeyStore final : public KeyStore {
 public:
  explicit FakeKeyStore(KeyLookup lookup, bool refuse = false)
      : lookup_(std::move(lookup)), refuse_(refuse) {}
  KeyLookup Lookup() override { return lookup_; }
  // Every attempt is recorded before the refusal check, so a refused Store still shows in
  // stored().
  Status Store(std::string_view secret) override {
    stored_.emplace_back(secret);
    if (refuse_) return Fail("refused");
    // After a successful Store, later Lookups find the new secret, as a second process would.
    lookup_ = KeyLookup{KeyLookupState::kFound, std::string(secret), ""};
    return {};
  }
  const std::deque<std::string>& stored() const { return stored_; }

 private:
  KeyLookup lookup_;
  bool refuse_;
  std::deque<std::string> stored_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // A failed stat is reported with its path and gives mode 0 from the zeroed struct.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(LoadOrCreateKey, StoreEntryWinsOverKeyFile) {
  TempDir dir;
  WriteFile(dir / "vault.key", KeyText(KeyOf(2)));
  FakeKeyStore store({KeyLookupState::kFound, KeyText(KeyOf(1)), ""});
  EXPECT_EQ(LoadOrCreateKey(store, dir / "vault.key").value(), KeyOf(1));
  // A valid store entry is not written back.
  EXPECT_TRUE(store.stored().empty());
}

TEST(LoadOrCreateKey, KeyFileUsedWhenStoreHasNone) {
  TempDir dir;
  WriteFile(dir / "vault.key", KeyText(KeyOf(2)));
  // Any lookup that does not find an entry, even an unreadable one, falls back to an existing key
  // file without writing to the store.
  for (KeyLookupState state :
       {KeyLookupState::kAbsent, KeyLookupState::kUnavailable, KeyLookupState::kUnreadable}) {
    FakeKeyStore store({state, "", "x"});
    EXPECT_EQ(LoadOrCreateKey(store, dir / "vault.key").value(), KeyOf(2));
    EXPECT_TRUE(store.stored().empty());
  }
}

TEST(LoadOrCreateKey, NewKeyGoesToStoreAndReplacesAMalformedEntry) {
  TempDir dir;
  std::string short_key = Base64Encode(std::string(16, 'k'));
  FakeKeyStore store({KeyLookupState::kFound, short_key, ""});
  VaultKey key = LoadOrCreateKey(store, dir / "vault.key").value();
  ASSERT_EQ(store.stored().size(), 1u);
  EXPECT_EQ(store.stored()[0], KeyText(key));
  // 32 key bytes encode to 44 base64 characters; the 16-byte entry was rejected and overwritten.
  EXPECT_EQ(store.stored()[0].size(), 44u);
  // Once the store accepts the key, no key file is written.
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.key"));
  // The next process finds it in the store.
  EXPECT_EQ(LoadOrCreateKey(store, dir / "vault.key").value(), key);
}

TEST(LoadOrCreateKey, NewKeyGoesToKeyFileWhenStoreRefusesOrIsMissing) {
  for (bool missing : {false, true}) {
    TempDir dir;
    std::string path = dir / "nested/norvale/vault.key";
    FakeKeyStore store({missing ? KeyLookupState::kUnavailable : KeyLookupState::kAbsent, "", ""},
                       /*refuse=*/true);
    VaultKey key = LoadOrCreateKey(store, path).value();
    // An unavailable store is never asked to Store; an absent one is asked once and refuses.
    EXPECT_EQ(store.stored().size(), missing ? 0u : 1u);
    EXPECT_EQ(ReadFile(path), KeyText(key)) << "no line end";
    EXPECT_EQ(ModeOf(path), 0600u);
    // Missing parent folders are created with 0700 and the key file with 0600.
    EXPECT_EQ(ModeOf(dir / "nested/norvale"), 0700u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // A later start reads the same key from the file.
    FakeKeyStore later({KeyLookupState::kUnavailable, "", ""});
    EXPECT_EQ(LoadOrCreateKey(later, path).value(), key);
  }
}

TEST(LoadOrCreateKey, UnreadableStoreIsNeverReplaced) {
  TempDir dir;
  // The detail text is appended to the error message.
  FakeKeyStore store({KeyLookupState::kUnreadable, "", "Cannot get secret of a locked object"});
  auto key = LoadOrCreateKey(store, dir / "vault.key");
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message,
            "secrets: credential store could not be read: Cannot get secret of a locked object");
  EXPECT_TRUE(store.stored().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.key"));
}

// A key file that is there but unusable may still be the only copy of the
// key every stored secret needs: it is reported, and never replaced.
TEST(LoadOrCreateKey, AnUnusableKeyFileIsAnErrorAndIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string error_end;
  };
  const std::string invalid =
      " does not hold a valid key (44 characters of base64); it was left as it is";
  const Case cases[] = {
      {"not base64", [](const std::string& p) { WriteFile(p, "not a key at all!"); }, invalid},
      {"too short", [](const std::string& p) { WriteFile(p, Base64Encode(std::string(16, 'k'))); },
       invalid},
      {"empty", [](const std::string& p) { WriteFile(p, ""); }, invalid},
      {"a folder", [](const std::string& p) { std::filesystem::create_directories(p); },
       " is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (KeyLookupState state : {KeyLookupState::kAbsent, KeyLookupState::kUnavailable}) {
      TempDir dir;
      std::string path = dir / "vault.key";
      c.make(path);
      // A folder has no contents to compare, so its before value stays empty.
      std::string before = std::filesystem::is_regular_file(path) ? ReadFile(path) : "";
      FakeKeyStore store({state, "", ""});
      auto key = LoadOrCreateKey(store, path);
      ASSERT_FALSE(key.has_value());
      // An unusable key file is an error whether the store is absent or unavailable, and Store is
      // never called.
      EXPECT_EQ(key.error().message, "secrets: key file " + path + c.error_end);
      EXPECT_TRUE(store.stored().empty());
      if (std::filesystem::is_regular_file(path)) {
        EXPECT_EQ(ReadFile(path), before);
      }
    }
  }
}

TEST(LoadOrCreateKey, UnwritableKeyFileStillGivesAKeyForThisRun) {
  FakeKeyStore store({KeyLookupState::kUnavailable, "", ""});
  // The file cannot be created under /proc, yet a key is still returned.
  auto key = LoadOrCreateKey(store, "/proc/norvale-cannot-write/vault.key");
  ASSERT_TRUE(key.has_value());
  auto none = LoadOrCreateKey(store, "");
  ASSERT_TRUE(none.has_value());
  // Both keys are freshly generated, so they differ.
  EXPECT_NE(*key, *none);
}

TEST(KeyFilePath, EnvironmentThenConfigFolder) {
  TempDir dir;
  {
    ScopedEnv key_file("NORVALE_KEY_FILE", dir / "custom.key");
    EXPECT_EQ(KeyFilePath(), dir / "custom.key");
  }
  // An empty NORVALE_KEY_FILE counts as unset.
  ScopedEnv empty("NORVALE_KEY_FILE", "");
  ScopedEnv config("XDG_CONFIG_HOME", dir.path());
  EXPECT_EQ(KeyFilePath(), dir / "norvale/vault.key");
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config.
  ScopedEnv relative("XDG_CONFIG_HOME", "relative");
  ScopedEnv home("HOME", dir / "home");
  EXPECT_EQ(KeyFilePath(), dir / "home/.config/norvale/vault.key");
}

TEST(NoSecretService, UnreachableOrUnnamedBusMeansNoStore) {
  {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norvale-bus");
    KeyLookup lookup = SecretServiceKeyStore().Lookup();
    EXPECT_EQ(lookup.state, KeyLookupState::kUnavailable) << lookup.detail;
  }
  // No bus named at all: no bus is launched for the store (X11 autolaunch
  // would leave one running).
  TempDir runtime;
  // The runtime folder is a new empty TempDir, so no bus is present there either.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "");
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path());
  ScopedEnv display("DISPLAY", ":99");
  SecretServiceKeyStore store;
  EXPECT_EQ(store.Lookup().state, KeyLookupState::kUnavailable);
  // Store fails as well as Lookup when there is no bus.
  EXPECT_FALSE(store.Store("x").has_value());
}

}  // namespace
}  // namespace norvale
