/*
 * Tests the curl/HAR Service's file operations, the default names for saved responses, and the
 * operations Register binds on a Dispatcher. The fixture points a ShellContext at a FakeDialogs,
 * builds a Service over it and gives it a temporary folder for real writes. Tests set
 * dialogs_.answer before calling the Service, then read back the title, default name and filters
 * it asked with.
 */
#include "curl_har/service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "bridge/dispatcher.hpp"
#include "curl_har/operations.hpp"
#include "curl_har/save_file.hpp"
#include "support/temp_dir.hpp"

namespace norvale::curl_har {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Answers every dialog with a fixed path and remembers what it was asked.
class FakeDialogs final : public Dialogs {
 public:
  std::string answer;
  std::string title;
  std::string default_name;
  std::vector<FileFilter> filters;
  // Counts the dialogs shown, so a test can prove a call failed before asking the user anything.
  int shown = 0;

  Result<std::string> SelectFolder(const std::string& t) override { return Show(t, "", {}); }
  Result<std::string> OpenFile(const std::string& t, const std::vector<FileFilter>& f) override {
    return Show(t, "", f);
  }
  Result<std::string> SaveFile(const std::string& t, const std::string& name,
                               const std::vector<FileFilter>& f) override {
    return Show(t, name, f);
  }

 private:
  Result<std::string> Show(const std::string& t, const std::string& name,
                           const std::vector<FileFilter>& f) {
    ++shown;
    title = t;
    default_name = name;
    filters = f;
    // The tests use an empty answer to model a cancelled dialog.
    return answer;
  }
};

std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class CurlHarServiceTest : public ::testing::Test {
 protected:
  FakeDialogs dialogs_;
  // Members are built in declaration order, so dialogs_ exists before shell_ points at it and
  // before service_ is built over shell_.
  ShellContext shell_{.dialogs = &dialogs_};
  Service service_{shell_};
  TempDir dir_;
};

TEST(DefaultResponseFileNameTest, NamesStayInsideTheFolder) {
  struct Case {
    const char* method;
    std::string path;
    const char* name;
  };
  // Names join the lower-cased method and the path parts with "_", drop braces, and replace other
  // unsafe characters and line breaks with "_". "GET" and "/api/users/{id}" give
  // "get_api_users_id.json". No "/" survives, so "/../../etc/passwd" cannot leave the folder.
  // Empty parts fall back to "response".
  const Case cases[] = {
      {"GET", "/api/users/{id}", "get_api_users_id.json"},
      {"", "", "response.json"},
      {"POST", "///", "post_response.json"},
      {"", "api/items/", "api_items.json"},
      {"GET", "/../../etc/passwd", "get_.._.._etc_passwd.json"},
      {"GET", std::string("/a\nb\0c", 6), "get_a_b_c.json"},
      {"GE/T", "/x", "ge_t_x.json"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DefaultResponseFileName(c.method, c.path), c.name) << c.path;
  // Long paths are cut below the file-system limit, never inside a character.
  std::string utf8_path = "/" + std::string(199, 'a');
  for (int i = 0; i < 10; ++i) utf8_path += "\xc3\xa9";
  std::string name = DefaultResponseFileName("", utf8_path);
  // The cut lands before the first two-byte character, so the name keeps only the 199 ASCII
  // letters.
  EXPECT_EQ(name, std::string(199, 'a') + ".json");
}

TEST_F(CurlHarServiceTest, SavesTheBodyWhereTheUserChose) {
  std::string target = dir_ / "out.json";
  dialogs_.answer = target;
  auto saved = service_.SaveResponseToFile("GET", "/api/users/{id}", "{\"id\":1}\n");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, target);
  EXPECT_EQ(dialogs_.title, "Save response");
  EXPECT_EQ(dialogs_.default_name, "get_api_users_id.json");
  ASSERT_EQ(dialogs_.filters.size(), 2u);
  EXPECT_EQ(dialogs_.filters[0].name, "JSON");
  EXPECT_EQ(dialogs_.filters[0].pattern, "*.json");
  EXPECT_EQ(dialogs_.filters[1].name, "All");
  EXPECT_EQ(dialogs_.filters[1].pattern, "*");
  EXPECT_EQ(ReadFile(target), "{\"id\":1}\n");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // Only the permission bits are compared; the mask drops the file-type bits of st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Saving again replaces the file whole and leaves no temporary file.
  std::string binary("\x00\x01\xff", 3);
  ASSERT_TRUE(service_.SaveResponseToFile("GET", "/x", binary));
  EXPECT_EQ(ReadFile(target), binary);
  // Only the target remains in the folder after the second save.
  EXPECT_EQ(FolderNames(dir_.path()), std::vector<std::string>{"out.json"});
}

TEST_F(CurlHarServiceTest, CancelAndEmptyBodySaveNothing) {
  dialogs_.answer = "";
  auto cancelled = service_.SaveResponseToFile("GET", "/x", "body");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");

  // shown is reset so the check below counts only the empty-body call, which is refused before any
  // dialog opens.
  dialogs_.shown = 0;
  auto empty = service_.SaveResponseToFile("GET", "/x", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "empty body");
  EXPECT_EQ(dialogs_.shown, 0);
}

TEST_F(CurlHarServiceTest, WriteFailuresAreReportedAndLeaveNoTrace) {
  WriteFile(dir_ / "keep.json", "old");
  // A read-only folder makes the save fail. The mode is restored right after the call, before any
  // assertion can stop the test, so the temporary folder can still be cleaned up.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0500), 0);
  dialogs_.answer = dir_ / "keep.json";
  auto denied = service_.SaveResponseToFile("GET", "/x", "new");
  chmod(dir_.path().c_str(), 0700);
  if (geteuid() != 0) {  // root writes anywhere
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message, "save " + dir_ / "keep.json" + ": permission denied");
    EXPECT_EQ(ReadFile(dir_ / "keep.json"), "old");
  }

  dialogs_.answer = dir_ / "missing/out.json";
  auto missing = service_.SaveResponseToFile("GET", "/x", "new");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "save " + dir_ / "missing/out.json" + ": no such file or directory");

  std::filesystem::create_directory(dir_ / "folder");
  dialogs_.answer = dir_ / "folder";
  auto folder = service_.SaveResponseToFile("GET", "/x", "new");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "save " + dir_ / "folder" + ": is a folder");
  std::vector<std::string> left = FolderNames(dir_.path());
  // After all three failures, only the folder made here and the untouched keep.json remain.
  EXPECT_EQ(left, (std::vector<std::string>{"folder", "keep.json"}));
}

TEST_F(CurlHarServiceTest, PickFileAsksForAFile) {
  dialogs_.answer = "/home/ada/avatar.png";
  EXPECT_EQ(service_.PickFile().value(), "/home/ada/avatar.png");
  EXPECT_EQ(dialogs_.title, "Select file");
  dialogs_.answer = "";
  EXPECT_EQ(service_.PickFile().value(), "");
}

TEST(CurlHarServiceNoDialogTest, DialogOperationsFailWithoutAFront) {
  // A default ShellContext has no dialogs, and both dialog operations report that as an error.
  ShellContext shell;
  Service service(shell);
  EXPECT_EQ(service.PickFile().error().message, "no file dialog available");
  EXPECT_EQ(service.SaveResponseToFile("GET", "/x", "b").error().message,
            "no file dialog available");
}

TEST(CurlHarOperationsTest, BindsEveryOperation) {
  FakeDialogs dialogs;
  ShellContext shell{.dialogs = &dialogs};
  Service service(shell);
  Dispatcher d;
  Register(service, d);
  for (const char* name :
       {"ImportCurl", "ExportCurl", "ImportHAR", "PickFile", "SaveResponseToFile"}) {
    EXPECT_TRUE(d.Has(name)) << name;
  }

  // Arguments arrive as a Json array in parameter order. Here -X put becomes PUT, -d adds a form
  // Content-Type, and the query is split off the URL.
  auto imported = d.Call("ImportCurl", Json::array({"curl -X put 'http://h:1/a?b=c' -d x"}));
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(*imported,
            Json::parse(R"({"method":"PUT","url":"http://h:1/a?b=c","baseURL":"http://h:1",
      "path":"/a","headers":{"Content-Type":"application/x-www-form-urlencoded"},"body":"x","query":{"b":"c"}})"));
  // A blank command gives null rather than an error.
  EXPECT_EQ(d.Call("ImportCurl", Json::array({"  "})).value(), Json(nullptr));

  EXPECT_EQ(d.Call("ExportCurl", Json::array({"get", "http://h/x"})).value(),
            Json("curl http://h/x -H 'Accept: application/json'"));
  // Trailing arguments may be omitted, as the previous call passes no headers or body.
  EXPECT_EQ(d.Call("ExportCurl", Json::array({"POST", "http://h/x", {{"X-A", "1"}}, "b"})).value(),
            Json("curl -X POST http://h/x -H 'Accept: application/json' "
                 "-H 'Content-Type: application/json' -H 'X-A: 1' --data-raw b"));

  auto har = d.Call(
      "ImportHAR",
      Json::array({R"({"log":{"entries":[{"request":{"method":"GET","url":"http://h/p"}}]}})"}));
  ASSERT_TRUE(har) << har.error().message;
  EXPECT_EQ(*har, Json::parse(
                      R"([{"method":"GET","url":"http://h/p","baseURL":"http://h","path":"/p"}])"));
  // Errors from the operations reach the caller through the dispatcher with their messages
  // unchanged.
  EXPECT_EQ(d.Call("ImportHAR", Json::array({""})).error().message, "empty HAR");

  dialogs.answer = "";
  EXPECT_EQ(d.Call("PickFile", Json::array()).value(), Json(""));
  EXPECT_EQ(d.Call("SaveResponseToFile", Json::array({"GET", "/x", ""})).error().message,
            "empty body");
}

}  // namespace
}  // namespace norvale::curl_har
