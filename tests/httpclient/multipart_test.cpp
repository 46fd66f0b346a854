#include "httpclient/multipart.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "support/temp_dir.hpp"

namespace norvale::httpclient {
namespace {

using testing::TempDir;
using testing::WriteFile;

// The boundary of a built body, checked for form along the way.
std::string BoundaryOf(const MultipartBody& built) {
  std::smatch match;
  EXPECT_TRUE(std::regex_match(built.content_type, match,
                               std::regex("multipart/form-data; boundary=([0-9a-f]{60})")))
      << built.content_type;
  return match.size() > 1 ? match[1].str() : "";
}

TEST(BuildMultipartTest, WritesTextAndFilePartsInOrder) {
  TempDir dir;
  WriteFile(dir / "avatar.png", std::string("\x89PNG\0\x01", 6));
  auto built = BuildMultipart({
      {.name = "title", .value = "Hello \"world\""},
      {.name = "", .value = "skipped"},
      {.name = "avatar", .file_path = dir / "avatar.png"},
      {.name = "na\"me\\x", .value = "v"},
  });
  ASSERT_TRUE(built) << built.error().message;
  std::string b = BoundaryOf(*built);
  std::string want = "--" + b + "\r\n" +
                     "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
                     "Hello \"world\"\r\n--" +
                     b + "\r\n" +
                     "Content-Disposition: form-data; name=\"avatar\"; filename=\"avatar.png\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     std::string("\x89PNG\0\x01", 6) + "\r\n--" + b + "\r\n" +
                     "Content-Disposition: form-data; name=\"na\\\"me\\\\x\"\r\n\r\n"
                     "v\r\n--" +
                     b + "--\r\n";
  EXPECT_EQ(built->body, want);
}

TEST(BuildMultipartTest, HandlesEmptyAndUnnamedLists) {
  auto none = BuildMultipart({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no multipart parts");

  auto unnamed = BuildMultipart({{.value = "a"}, {.file_path = "/nonexistent"}});
  ASSERT_TRUE(unnamed) << unnamed.error().message;
  EXPECT_EQ(unnamed->body, "--" + BoundaryOf(*unnamed) + "--\r\n");
}

TEST(BuildMultipartTest, NamesAFileThatCannotBeOpened) {
  auto built = BuildMultipart({{.name = "file", .file_path = "/nonexistent/upload.bin"}});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "open /nonexistent/upload.bin: no such file or directory");
}

// Only regular files of bounded size are sent: a device never ends, a pipe
// would block the call until someone writes to it.
TEST(BuildMultipartTest, RefusesFilesThatAreNotRegularOrTooLarge) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  WriteFile(dir / "big.bin", std::string(2048, 'x'));
  WriteFile(dir / "small.bin", std::string(1024, 'x'));
  struct Case {
    std::string path;
    std::string error;  // "" when accepted
  };
  const Case cases[] = {
      {"/dev/zero", "/dev/zero is not a regular file"},
      {dir / "fifo", dir / "fifo" + " is not a regular file"},
      {dir.path(), "open " + dir.path() + ": is a directory"},
      {dir / "big.bin", dir / "big.bin" + " is larger than 0 MB"},
      {dir / "small.bin", ""},
  };
  for (const Case& c : cases) {
    auto built = BuildMultipart({{.name = "file", .file_path = c.path}}, 1024);
    if (c.error.empty()) {
      EXPECT_TRUE(built) << c.path << ": " << built.error().message;
    } else {
      ASSERT_FALSE(built) << c.path;
      EXPECT_EQ(built.error().message, c.error);
    }
  }
}

TEST(BuildMultipartTest, DrawsAFreshBoundaryEachTime) {
  auto a = BuildMultipart({{.name = "x", .value = "1"}});
  auto b = BuildMultipart({{.name = "x", .value = "1"}});
  ASSERT_TRUE(a && b);
  EXPECT_NE(BoundaryOf(*a), BoundaryOf(*b));
}

}  // namespace
}  // namespace norvale::httpclient
