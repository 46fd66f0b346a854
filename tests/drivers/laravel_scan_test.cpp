// The Laravel route scan: detection, reading the listing, normalisation, the
// PHP lookup and the failure messages, with fake artisan scripts run by the
// real PHP interpreter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "drivers/laravel/detect.hpp"
#include "drivers/laravel/driver.hpp"
#include "drivers/laravel/normalize.hpp"
#include "drivers/laravel/php_resolver.hpp"
#include "drivers/laravel/route_list.hpp"
#include "support/fake_process_runner.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace norvale::laravel {
namespace {

using testing::FakeProcessRunner;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Root of the driver fixtures, taken from NORVALE_TEST_DATA at build time; listing files sit
// directly under it and fake projects sit under projects/.
const std::string kTestData = std::string(NORVALE_TEST_DATA) + "/drivers/testdata";

// Folder of one fake project; the scan tests run the artisan script found there with the real PHP
// interpreter.
std::string Project(const std::string& name) { return kTestData + "/projects/" + name; }

// A driver that finds PHP only where Debian puts it and never asks a login
// shell (SHELL points at a program that does not exist).
Driver RealDriver() {
  PhpLookupOptions options;
  // The lookup reads PATH, SHELL and HOME from this list instead of from the test's own
  // environment, so the result does not depend on who runs the tests.
  options.environment = [] {
    return std::vector<std::string>{"PATH=/usr/bin:/bin", "SHELL=/nonexistent/shell", "HOME=/tmp"};
  };
  return Driver(std::make_shared<SystemProcessRunner>(), options);
}

// Flattens endpoints to "METHOD path" strings so that a whole listing, order included, is checked
// in one comparison.
std::vector<std::string> Methods(const std::vector<Endpoint>& endpoints) {
  std::vector<std::string> out;
  for (const Endpoint& e : endpoints) out.push_back(e.method + " " + e.path);
  return out;
}

// Five markers are looked for, so each one found adds 0.2: one gives 0.2 and two give 0.4. One
// marker alone is not enough to detect a project, but two are. Markers come back in a fixed order,
// not in the order the files were written, as the "artisan and composer" case shows.
TEST(LaravelDetect, ConfidenceIsTheShareOfMarkersFound) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool detected;
    double confidence;
    std::vector<std::string> markers;
  };
  // In the last case routes/api.php and app/Http/Kernel.php become folders, because a file is
  // written beneath each, and they still count as markers.
  const Case cases[] = {
      {"nothing", {}, false, 0, {}},
      {"artisan only", {"artisan"}, false, 0.2, {"artisan"}},
      {"artisan and composer",
       {"composer.json", "artisan"},
       true,
       0.4,
       {"artisan", "composer.json"}},
      {"all five",
       {"artisan", "composer.json", "routes/web.php", "routes/api.php", "app/Http/Kernel.php"},
       true,
       1.0,
       {"artisan", "composer.json", "routes/web.php", "routes/api.php", "app/Http/Kernel.php"}},
      {"routes as folders count",
       {"routes/api.php/x", "app/Http/Kernel.php/x"},
       true,
       0.4,
       {"routes/api.php", "app/Http/Kernel.php"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& file : c.files) {
      // Parent folders are made first so that nested marker paths can be written; for paths ending
      // in "/x" this is what turns the marker itself into a folder.
      std::filesystem::create_directories(std::filesystem::path(dir / file).parent_path());
      WriteFile(dir / file, "x");
    }
    DetectionResult result = Detect(dir.path());
    EXPECT_EQ(result.detected, c.detected) << c.name;
    EXPECT_DOUBLE_EQ(result.confidence, c.confidence) << c.name;
    EXPECT_EQ(result.markers, c.markers) << c.name;
  }
  // An empty root is not detected.
  EXPECT_FALSE(Detect("").detected);
}

TEST(LaravelNormalize, SplitsMethodsAndNormalisesPathsAndMiddleware) {
  struct Case {
    const char* name;
    const char* method;
    const char* uri;
    Json middleware;
    std::vector<std::string> methods;
    std::string path;
    std::vector<std::string> middleware_out;
  };
  // Across the cases, HEAD is dropped when it comes with GET but kept when alone. Methods are
  // upper-cased and blank pieces dropped. A missing leading slash is added, and a blank uri
  // becomes "/". Middleware given as a string is split on commas and trimmed, and an array of
  // strings is trimmed with empty entries dropped. Null, an object, or an array holding a
  // non-string gives no middleware at all.
  const Case cases[] = {
      {"GET drops HEAD",
       "GET|HEAD",
       "api/users",
       Json::array({"api"}),
       {"GET"},
       "/api/users",
       {"api"}},
      {"three methods", "POST|PUT|PATCH", "/x", nullptr, {"POST", "PUT", "PATCH"}, "/x", {}},
      {"HEAD alone stays", "HEAD", "ping", Json::array(), {"HEAD"}, "/ping", {}},
      {"case and blanks", " get | head |", "  ", "web, auth", {"GET"}, "/", {"web", "auth"}},
      {"string middleware trimmed",
       "DELETE",
       "a",
       " web ,, auth:api ",
       {"DELETE"},
       "/a",
       {"web", "auth:api"}},
      {"array entries trimmed",
       "GET",
       "a",
       Json::array({" api ", "", "auth"}),
       {"GET"},
       "/a",
       {"api", "auth"}},
      {"other JSON gives none", "GET", "a", Json{{"x", 1}}, {"GET"}, "/a", {}},
      {"mixed array gives none", "GET", "a", Json::array({"api", 3}), {"GET"}, "/a", {}},
  };
  for (const Case& c : cases) {
    RawRoute raw;
    raw.method = c.method;
    raw.uri = c.uri;
    raw.middleware = c.middleware;
    // Name and action are padded so that every endpoint also checks that both are trimmed into
    // name and handler.
    raw.name = " n ";
    raw.action = " App\\X@y ";
    // One raw route can become several endpoints, one per method, each carrying the same path,
    // middleware, name and handler.
    std::vector<Endpoint> endpoints = Normalize({raw});
    std::vector<std::string> methods;
    for (const Endpoint& e : endpoints) {
      methods.push_back(e.method);
      EXPECT_EQ(e.path, c.path) << c.name;
      EXPECT_EQ(e.middleware, c.middleware_out) << c.name;
      EXPECT_EQ(e.name, "n") << c.name;
      EXPECT_EQ(e.handler, "App\\X@y") << c.name;
    }
    // The methods must come out in the order the listing gave them, e.g. POST, PUT, PATCH.
    EXPECT_EQ(methods, c.methods) << c.name;
  }
}

TEST(LaravelNormalize, RepeatedKeysGetNumberedIds) {
  // "x" and "/x" normalise to the same path, so all five routes share the key GET:/x.
  RawRoute a{"GET", "x", "", "Closure", nullptr, ""};
  RawRoute named_a{"GET", "x", "a", "Closure", nullptr, ""};
  RawRoute named_b{"GET", "/x", "b", "Closure", nullptr, ""};
  // A named route gets "#name" added to its id, while unnamed repeats are numbered. The second
  // plain route is "@2", and the fifth route, after the two named ones, is "@3", so the named
  // routes do not advance that count.
  std::vector<Endpoint> endpoints = Normalize({a, a, named_a, named_b, a});
  std::vector<std::string> ids;
  for (const Endpoint& e : endpoints) ids.push_back(e.id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"GET:/x", "GET:/x@2", "GET:/x#a", "GET:/x#b", "GET:/x@3"}));
}

// A listing is pulled from surrounding text by taking the JSON array with the most route objects.
// Brackets inside JSON strings, arrays nested inside a route, arrays of non-objects and an empty
// array are never chosen. A stray unclosed '[' or quote before the listing does not swallow it.
TEST(LaravelRouteList, ExtractsTheLargestRouteArray) {
  struct Case {
    const char* name;
    std::string output;
    size_t routes;  // 0: no array found
  };
  const Case cases[] = {
      {"notices before and after", ReadFile(kTestData + "/notices_route_list.txt"), 2},
      {"Laravel 8 listing", ReadFile(kTestData + "/laravel8_route_list.json"), 18},
      {"only an empty array", "[]", 0},
      {"no JSON at all", "Usage: artisan [options]", 0},
      {"unclosed array", "[{\"method\":\"GET\"", 0},
      {"bracket inside a string", R"(x [{"method":"GET","uri":"a]b","action":"Closure"}] y)", 1},
      {"larger array wins",
       R"([{"method":"GET","uri":"a"}] [{"method":"GET","uri":"b"},{"method":"GET","uri":"c"}])",
       2},
      {"nested arrays are not candidates",
       R"([{"method":"GET","uri":"a","middleware":["x","y","z"]}])", 1},
      {"array of numbers is not a route list", "[1, 2, 3]", 0},
      {"notice with an unclosed bracket and a quote before the listing",
       "Warning: [ \"oops\n"
       R"([{"method":"GET","uri":"a"}])",
       1},
      {"listing inside an unclosed bracket",
       R"(log [ [{"method":"GET","uri":"a"},{"method":"GET","uri":"b"}])", 2},
  };
  for (const Case& c : cases) {
    // Extraction only finds the array text; decoding it into routes is a separate step, so the
    // count is checked after DecodeRoutes.
    auto array = ExtractJsonArray(c.output);
    if (c.routes == 0) {
      EXPECT_FALSE(array.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(array.has_value()) << c.name;
    auto routes = DecodeRoutes(*array);
    ASSERT_TRUE(routes.has_value()) << c.name;
    EXPECT_EQ(routes->size(), c.routes) << c.name;
  }
}

// Matching every '[' afresh took minutes for a few hundred KB of brackets;
// the bound below is two orders of magnitude above the linear time.
TEST(LaravelRouteList, FindingTheArrayIsLinearInTheOutput) {
  // Each input opens structures that never close, so no array can be found and the whole text must
  // be scanned. The inputs are 512 KiB of '[', then 128 Ki copies of an unfinished object, then
  // 128 Ki copies of an unfinished string.
  const std::pair<const char*, std::string> cases[] = {
      {"unclosed brackets", std::string(512 * 1024, '[')},
      {"unclosed candidates",
       [] {
         std::string text;
         for (int i = 0; i < 128 * 1024; ++i) text += "[{\"a\":";
         return text;
       }()},
      {"unclosed strings",
       [] {
         std::string text;
         for (int i = 0; i < 128 * 1024; ++i) text += "[{\"";
         return text;
       }()},
  };
  for (const auto& [name, text] : cases) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ExtractJsonArray(text).has_value()) << name;
    // Five seconds is only a ceiling to catch runaway cost, not a timing measure.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << name;
  }
}

TEST(LaravelRouteList, DecodesBothListingShapes) {
  // Laravel 8: one line, "GET|HEAD", middleware arrays as written.
  auto l8 = DecodeRoutes(ReadFile(kTestData + "/laravel8_route_list.json"));
  ASSERT_TRUE(l8.has_value()) << l8.error().message;
  // The fixture decodes to 18 routes, as the extraction case above counts; Normalize then makes
  // one endpoint per method.
  std::vector<Endpoint> endpoints = Normalize(*l8);
  ASSERT_EQ(endpoints.size(), 19u);  // the PUT|PATCH route yields two
  EXPECT_EQ(endpoints[0].path, "/");
  EXPECT_EQ(endpoints[1].method, "POST");
  EXPECT_EQ(endpoints[1].path, "/api/auth/login");
  EXPECT_EQ(endpoints[1].handler, "App\\Http\\Controllers\\Api\\AuthController@login");
  EXPECT_EQ(endpoints[1].middleware, (std::vector<std::string>{"api", "guest"}));

  // Laravel 9+: pretty-printed, middleware as one string, methods as lists.
  auto l9 = DecodeRoutes(ReadFile(kTestData + "/laravel9_route_list.json"));
  ASSERT_TRUE(l9.has_value()) << l9.error().message;
  endpoints = Normalize(*l9);
  // In the newer shape the methods arrive as a list; PUT and PATCH of /api/users/{user} still
  // become two endpoints, kept next to each other in listing order.
  EXPECT_EQ(Methods(endpoints),
            (std::vector<std::string>{"GET /", "POST /api/login", "POST /api/logout",
                                      "GET /api/users/{user}", "PUT /api/users/{user}",
                                      "PATCH /api/users/{user}", "GET /sanctum/csrf-cookie"}));
  EXPECT_EQ(endpoints[2].middleware, (std::vector<std::string>{"api", "auth:sanctum"}));
  // The middleware string is split only on commas, so a class name with a colon parameter stays
  // one entry.
  EXPECT_EQ(endpoints[3].middleware,
            (std::vector<std::string>{"api", "App\\Http\\Middleware\\Authenticate:sanctum"}));
  // endpoints[4] is PUT /api/users/{user}, which carries no middleware in this listing.
  EXPECT_TRUE(endpoints[4].middleware.empty());
}

// Errors name the route's index and the JSON type that was found. A non-object entry fails, while
// null entries and null fields are accepted: both entries of the last array decode.
TEST(LaravelRouteList, ReportsWhyARouteDoesNotDecode) {
  auto routes = DecodeRoutes(R"([{"method":"GET","uri":42}])");
  ASSERT_FALSE(routes.has_value());
  EXPECT_EQ(routes.error().message, "route 0: \"uri\" is number, not a string");
  EXPECT_FALSE(DecodeRoutes(R"([3])").has_value());
  auto nulls = DecodeRoutes(R"([null, {"name": null, "method": "GET"}])");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(nulls->size(), 2u);
}

TEST(LaravelScan, FailuresCarryTheirMessages) {
  Driver driver = RealDriver();
  struct Case {
    const char* project;
    std::string message;
  };
  // The failing project's error is expected as "..." followed by 240 'E' characters. Three
  // different projects all end in the one message "no routes returned by artisan".
  const Case cases[] = {
      {"failing", "artisan exited with code 1: ..." + std::string(240, 'E')},
      {"empty-array", "no routes returned by artisan"},
      {"no-json", "invalid JSON output from artisan: no JSON array found in output"},
      {"wrong-shape",
       "invalid JSON output from artisan: expected an array of routes, found object"},
      {"silent", "no routes returned by artisan"},
      {"methodless", "no routes returned by artisan"},
  };
  for (const Case& c : cases) {
    auto result = driver.Scan(Context::Background(), Project(c.project));
    ASSERT_FALSE(result.has_value()) << c.project;
    EXPECT_EQ(result.error().message, c.message) << c.project;
  }
  // A folder with no artisan script fails with its own message.
  TempDir empty;
  auto no_artisan = driver.Scan(Context::Background(), empty.path());
  ASSERT_FALSE(no_artisan.has_value());
  EXPECT_EQ(no_artisan.error().message, "artisan not found in project root");
}

TEST(LaravelScan, ReadsListingsAfterNoticesAndInTheNewerShape) {
  Driver driver = RealDriver();
  auto notices = driver.Scan(Context::Background(), Project("notices"));
  ASSERT_TRUE(notices.has_value()) << notices.error().message;
  EXPECT_EQ(Methods(*notices), (std::vector<std::string>{"GET /api/search", "POST /api/notes"}));
  // "throttle:60,1" keeps its comma, so this entry was not split the way a comma-separated
  // middleware string is.
  EXPECT_EQ((*notices)[0].middleware, (std::vector<std::string>{"api", "throttle:60,1"}));

  auto newer = driver.Scan(Context::Background(), Project("laravel9"));
  ASSERT_TRUE(newer.has_value()) << newer.error().message;
  // These are the seven endpoints of the newer listing: index 0 is GET /, 1 is POST /api/login, 2
  // is POST /api/logout and 6 is GET /sanctum/csrf-cookie.
  ASSERT_EQ(newer->size(), 7u);
  // Auth roles are detected during the scan.
  EXPECT_EQ((*newer)[1].auth_role, "login");
  // The hint starts with a level and lists each signal that matched, in the order path, handler,
  // middleware.
  EXPECT_EQ((*newer)[1].auth_hint,
            "high: path contains 'login', handler contains 'login', guest middleware");
  EXPECT_EQ((*newer)[2].auth_role, "logout");
  EXPECT_EQ((*newer)[2].auth_hint, "high: path or handler contains 'logout'");
  EXPECT_EQ((*newer)[6].auth_role, "csrf");
  EXPECT_TRUE((*newer)[0].auth_role.empty());
  EXPECT_TRUE((*newer)[0].auth_hint.empty());
}

TEST(LaravelScan, CancellingTheContextKillsTheListing) {
  Driver driver = RealDriver();
  // The 300 ms deadline belongs to the context, not to the driver, and the message below names it
  // as the scan's deadline.
  Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  auto started = std::chrono::steady_clock::now();
  auto result = driver.Scan(ctx, Project("slow"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "artisan exited: no answer before the scan's deadline");
  // The ten-second bound shows that the slow listing is stopped rather than waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(LaravelScan, TheScanTimeLimitIsASetting) {
  Driver driver = RealDriver();
  // A fresh driver starts with kDefaultScanTimeout.
  EXPECT_EQ(driver.ScanTimeout(), kDefaultScanTimeout);
  driver.SetScanTimeout(std::chrono::milliseconds(300));
  auto started = std::chrono::steady_clock::now();
  auto result = driver.Scan(Context::Background(), Project("slow"));
  ASSERT_FALSE(result.has_value());
  // The limit set on the driver is named in milliseconds, unlike the context deadline's message.
  EXPECT_EQ(result.error().message,
            "artisan exited: no answer within the scan time limit of 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Setting zero does not remove the limit; it brings back the default.
  driver.SetScanTimeout(std::chrono::milliseconds(0));
  EXPECT_EQ(driver.ScanTimeout(), kDefaultScanTimeout);
}

// How a listing that did not finish is told, from the runner's report.
TEST(LaravelScan, UnfinishedListingsAreToldInTheUsersTerms) {
  TempDir bin;
  // An executable stub named php lets the PATH lookup succeed without running real PHP; the
  // fallback paths are cleared so that nothing else is found.
  WriteFile(bin / "php", "#!/bin/sh\n");
  std::filesystem::permissions(bin / "php", std::filesystem::perms::owner_all);
  PhpLookupOptions options;
  options.environment = [&bin] { return std::vector<std::string>{"PATH=" + bin.path()}; };
  options.fallback_paths = {};
  // Builds a runner result from how the process ended, the signal, why it was killed and its two
  // outputs.
  auto ended = [](ProcessEnd end, int signal, KillReason reason, std::string out, std::string err) {
    ProcessResult result;
    result.end = end;
    result.signal = signal;
    result.kill_reason = reason;
    result.out = std::move(out);
    result.err = std::move(err);
    return result;
  };
  struct Case {
    const char* name;
    ProcessResult run;
    std::string message;
  };
  // Signals 11 and 6 are named, and a crash's standard error is trimmed and added after a colon.
  // The output cap reads 32 MB, and the default limit reads 120 s because this driver never
  // changes it. When standard error is blank, standard output is shown instead: it is trimmed at
  // both ends, and its inner lines are kept, the space after "ParseError" included.
  const Case cases[] = {
      {"crash without output", ended(ProcessEnd::kSignalled, 11, KillReason::kNone, "", ""),
       "artisan exited after a crash (segmentation fault, signal 11)"},
      {"crash with output",
       ended(ProcessEnd::kSignalled, 6, KillReason::kNone, "", "double free\n"),
       "artisan exited after a crash (aborted, signal 6): double free"},
      {"cancelled", ended(ProcessEnd::kKilled, 0, KillReason::kCancelled, "", ""),
       "artisan exited: the scan was cancelled"},
      {"endless output", ended(ProcessEnd::kKilled, 0, KillReason::kOutputTooLarge, "[[[", ""),
       "artisan exited: stopped after 32 MB of output"},
      {"timed out", ended(ProcessEnd::kKilled, 0, KillReason::kTimedOut, "", ""),
       "artisan exited: no answer within the scan time limit of 120 s"},
      {"error on standard output",
       FakeProcessRunner::Exited(255,
                                 "\n   ParseError \n\n  syntax error, unexpected end of file\n\n"
                                 "  at routes/api.php:7\n",
                                 "  \n"),
       "artisan exited with code 255: ParseError \n\n  syntax error, unexpected end of file\n\n"
       "  at routes/api.php:7"},
  };
  for (const Case& c : cases) {
    auto runner = std::make_shared<FakeProcessRunner>();
    runner->SetAnswer([&c](const ProcessSpec& spec) -> Result<ProcessResult> {
      // Only the listing call, whose first argument is "artisan", gets the case's result; every
      // other call, such as a login-shell query, exits with code 1.
      if (!spec.args.empty() && spec.args[0] == "artisan") return c.run;
      return FakeProcessRunner::Exited(1, "");
    });
    Driver driver(runner, options);
    // The notices project only supplies an artisan file; the fake runner answers in place of
    // running it.
    auto result = driver.Scan(Context::Background(), Project("notices"));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
  }
}

// The fixture application with a syntax error in its routes file: PHP's
// message, with the file and line, is what the user reads.
TEST(LaravelScan, ARoutesFileSyntaxErrorIsShown) {
  // The fixture application is copied so that the broken routes file is written only into a
  // temporary copy.
  TempDir app;
  std::filesystem::copy(std::string(NORVALE_SOURCE_DIR) + "/tests/fixtures/laravel-app", app.path(),
                        std::filesystem::copy_options::recursive);
  // The closure's brace is never closed, so PHP fails with a parse error naming the file and the
  // brace's line.
  WriteFile(app / "routes/api.php", "<?php\nRoute::get('/broken', function () {\n");
  Driver driver = RealDriver();
  auto result = driver.Scan(Context::Background(), app.path());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("artisan exited with code "))
      << result.error().message;
  EXPECT_NE(result.error().message.find("api.php"), std::string::npos) << result.error().message;
  // This text is PHP's own, so it checks that the interpreter's message reaches the user
  // unchanged.
  EXPECT_NE(result.error().message.find("Unclosed '{' on line 2"), std::string::npos)
      << result.error().message;
}

TEST(LaravelScan, MissingPhpIsReported) {
  PhpLookupOptions options;
  // PATH holds no php and there are no fallback folders, so only the login shell remains, and the
  // fake runner's answer names no PHP.
  options.environment = [] { return std::vector<std::string>{"PATH=/nonexistent"}; };
  options.fallback_paths = {};
  auto runner = std::make_shared<FakeProcessRunner>();
  Driver driver(runner, options);
  auto result = driver.Scan(Context::Background(), Project("notices"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "php not found in PATH");
  // The login shell was asked, with the fallback shell when SHELL is unset.
  ASSERT_EQ(runner->calls().size(), 1u);
  EXPECT_EQ(runner->calls()[0].program, "/bin/zsh");
  // -l makes it a login shell, so the PATH set by its start-up files applies. A single call means
  // the listing itself was never run.
  EXPECT_EQ(runner->calls()[0].args, (std::vector<std::string>{"-l", "-c", "command -v php"}));
}

// Two folders each hold an executable php stub. The stub in bin_ is found through PATH, and the
// one in shell_bin_ is reported by the fake shell. A non-executable file is added for the failure
// cases.
class PhpResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(bin_ / "php", "#!/bin/sh\n");
    // owner_all gives the owner read, write and execute permission, which is what lets the stub
    // count as a program.
    std::filesystem::permissions(bin_ / "php", std::filesystem::perms::owner_all);
    WriteFile(shell_bin_ / "php", "#!/bin/sh\n");
    std::filesystem::permissions(shell_bin_ / "php", std::filesystem::perms::owner_all);
    WriteFile(bin_ / "plain", "not executable");
  }

  // Every resolver built here sees the same HOME and SHELL and only the PATH given, with no
  // fallback folders unless a test sets them.
  PhpLookupOptions Options(std::string path) {
    PhpLookupOptions options;
    options.environment = [path, this] {
      return std::vector<std::string>{"HOME=/h", "PATH=" + path, "SHELL=/bin/fake-shell"};
    };
    options.fallback_paths = {};
    return options;
  }

  TempDir bin_;
  TempDir shell_bin_;
  FakeProcessRunner runner_;
};

TEST_F(PhpResolverTest, LooksInPathThenTheLoginShellThenTheUsualFolders) {
  // The missing folder is skipped and the second PATH entry matches; no process is run when PATH
  // already answers.
  PhpResolver from_path(runner_, Options("/nonexistent:" + bin_.path()));
  EXPECT_EQ(from_path.Resolve(Context::Background()).value(), bin_ / "php");
  EXPECT_TRUE(runner_.calls().empty());

  runner_.SetAnswer([this](const ProcessSpec& spec) -> Result<ProcessResult> {
    EXPECT_EQ(spec.program, "/bin/fake-shell");
    // The shell's answer is padded with a blank line and trailing spaces, which the resolver
    // trims.
    return FakeProcessRunner::Exited(0, "\n" + (shell_bin_ / "php") + "  \n");
  });
  PhpResolver from_shell(runner_, Options("/nonexistent"));
  EXPECT_EQ(from_shell.Resolve(Context::Background()).value(), shell_bin_ / "php");

  // A non-zero exit leaves the shell's output unused even though it names a path. The fallback
  // list is then walked in order: a missing file, a non-executable file, then the stub.
  runner_.SetAnswer(
      [](const ProcessSpec&) { return FakeProcessRunner::Exited(1, "/usr/bin/php"); });
  PhpLookupOptions options = Options("/nonexistent");
  options.fallback_paths = {"/nonexistent/php", bin_ / "plain", bin_ / "php"};
  PhpResolver from_fallback(runner_, options);
  EXPECT_EQ(from_fallback.Resolve(Context::Background()).value(), bin_ / "php");
}

// An unusable setting is said to be so, when set and at every lookup,
// instead of being passed over for another interpreter.
TEST_F(PhpResolverTest, OverrideIsResolvedOnceAndReportedWhenUnusable) {
  PhpResolver resolver(runner_, Options(bin_.path()));
  // Each bad setting is refused by SetOverride and reported again, word for word, by the next
  // Resolve.
  const std::string prefix = "php not found: the PHP binary setting ";
  struct Case {
    std::string given;
    std::string why;
  };
  // A folder, a file without execute permission, a missing absolute path and a bare name absent
  // from PATH each get their own reason.
  const Case bad[] = {
      {bin_.path(), bin_.path() + " is a folder"},
      {bin_ / "plain", bin_ / "plain" + " is not executable"},
      {"/nonexistent/php", "/nonexistent/php does not exist"},
      {"no-such-php", "no such program in PATH"},
  };
  for (const Case& c : bad) {
    std::string want = prefix + "\"" + c.given + "\" is not usable: " + c.why;
    auto set = resolver.SetOverride(c.given);
    ASSERT_FALSE(set.has_value()) << c.given;
    EXPECT_EQ(set.error().message, want);
    auto resolved = resolver.Resolve(Context::Background());
    ASSERT_FALSE(resolved.has_value()) << c.given;
    EXPECT_EQ(resolved.error().message, want);
  }
  // The setting is trimmed of spaces and newlines before it is kept and returned by Override.
  EXPECT_TRUE(resolver.SetOverride("  " + (shell_bin_ / "php") + "\n").has_value());
  EXPECT_EQ(resolver.Override(), shell_bin_ / "php");
  EXPECT_EQ(resolver.Resolve(Context::Background()).value(), shell_bin_ / "php");

  // A bare name is looked up in PATH; a relative path is taken from the
  // folder the setting was made in, whatever folder a scan later runs in.
  EXPECT_TRUE(resolver.SetOverride("php").has_value());
  EXPECT_EQ(resolver.Resolve(Context::Background()).value(), bin_ / "php");
  std::filesystem::path before = std::filesystem::current_path();
  // The working folder is changed only around SetOverride and restored before Resolve, so the
  // expected path shows that the relative setting was fixed when it was made.
  std::filesystem::current_path(bin_.path());
  auto relative = resolver.SetOverride("./php");
  std::filesystem::current_path(before);
  ASSERT_TRUE(relative.has_value()) << relative.error().message;
  // The expected path uses the canonical form of bin_ because the kept path is built from the
  // working folder rather than from bin_ itself.
  EXPECT_EQ(resolver.Resolve(Context::Background()).value(),
            std::filesystem::canonical(bin_.path()) / "php");
  // An empty setting clears the override, and the lookup goes back to PATH.
  EXPECT_TRUE(resolver.SetOverride("").has_value());
  EXPECT_EQ(resolver.Resolve(Context::Background()).value(), bin_ / "php");
}

TEST_F(PhpResolverTest, DiscoveryIsRememberedUntilTheOverrideChanges) {
  PhpLookupOptions options = Options("/nonexistent");
  // Every shell query fails, so each lookup ends in "php not found in PATH".
  int shell_runs = 0;
  runner_.SetAnswer([&shell_runs](const ProcessSpec&) {
    ++shell_runs;
    return FakeProcessRunner::Exited(1, "");
  });
  PhpResolver resolver(runner_, options);
  EXPECT_EQ(resolver.Resolve(Context::Background()).error().message, "php not found in PATH");
  EXPECT_EQ(resolver.Resolve(Context::Background()).error().message, "php not found in PATH");
  // The failed result is remembered too: the second Resolve does not ask the shell again.
  EXPECT_EQ(shell_runs, 1);
  // Changing the override, even to empty, drops the remembered result, so the next lookup runs the
  // shell once more.
  resolver.SetOverride("");
  EXPECT_FALSE(resolver.Resolve(Context::Background()).has_value());
  EXPECT_EQ(shell_runs, 2);
}

TEST_F(PhpResolverTest, ChildPathMergesTheLoginShellPath) {
  runner_.SetAnswer([](const ProcessSpec& spec) {
    EXPECT_EQ(spec.args, (std::vector<std::string>{"-l", "-c", "echo $PATH"}));
    return FakeProcessRunner::Exited(0, "/usr/bin:/opt//php/./bin::/usr/local/sbin/../bin\n");
  });
  // The child's PATH starts with the process PATH, cleaned and without empty or repeated entries
  // (/usr/bin, /bin). It then adds the shell's entries that are not yet present, each cleaned:
  // /opt//php/./bin becomes /opt/php/bin, and /usr/local/sbin/../bin becomes /usr/local/bin. Other
  // variables keep their places.
  PhpResolver resolver(runner_, Options("/usr/bin::/bin:/usr/bin"));
  std::vector<std::string> env = resolver.ChildEnvironment(Context::Background());
  EXPECT_EQ(env,
            (std::vector<std::string>{"HOME=/h", "PATH=/usr/bin:/bin:/opt/php/bin:/usr/local/bin",
                                      "SHELL=/bin/fake-shell"}));

  runner_.SetAnswer([](const ProcessSpec&) { return FakeProcessRunner::Exited(127, "ignored"); });
  PhpLookupOptions no_path;
  no_path.environment = [] { return std::vector<std::string>{"HOME=/h"}; };
  // With no PATH in the environment and a failed shell query (exit 127), the shell's output is
  // ignored and an empty PATH is appended after the other variables.
  PhpResolver without(runner_, no_path);
  EXPECT_EQ(without.ChildEnvironment(Context::Background()),
            (std::vector<std::string>{"HOME=/h", "PATH="}));
}

// Start-up files in HOME decide whether the shell's PATH can be reused: three lookups with no
// change run the shell once.
TEST_F(PhpResolverTest, LoginShellPathIsRememberedUntilAStartUpFileChanges) {
  testing::TempDir home;
  std::filesystem::path profile = std::filesystem::path(home.path()) / ".profile";
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // first lookup.
  std::ofstream(profile) << "export PATH=$PATH:/opt/a\n";
  int shell_runs = 0;
  runner_.SetAnswer([&shell_runs](const ProcessSpec&) {
    ++shell_runs;
    return FakeProcessRunner::Exited(0, "/opt/a\n");
  });
  PhpLookupOptions options;
  options.environment = [&home] {
    return std::vector<std::string>{"HOME=" + home.path(), "PATH=/usr/bin",
                                    "SHELL=/bin/fake-shell"};
  };
  PhpResolver resolver(runner_, options);
  for (int scan = 0; scan < 3; ++scan) (void)resolver.ChildEnvironment(Context::Background());
  EXPECT_EQ(shell_runs, 1) << "unchanged start-up files: asked once";

  // Appending changes the file, so the next lookup asks the shell again.
  std::ofstream(profile, std::ios::app) << "export PATH=$PATH:/opt/b\n";
  (void)resolver.ChildEnvironment(Context::Background());
  EXPECT_EQ(shell_runs, 2) << "an edited ~/.profile reaches the next scan";

  std::ofstream(std::filesystem::path(home.path()) / ".zshrc") << "# new\n";
  (void)resolver.ChildEnvironment(Context::Background());
  EXPECT_EQ(shell_runs, 3) << "a start-up file that appears counts too";
}

TEST(PhpPathHelpers, CleanAndMerge) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case clean[] = {{"/a//b/./c/", "/a/b/c"},
                        {"/a/../../b", "/b"},
                        {"a/../../b", "../b"},
                        {"", "."},
                        {"/", "/"},
                        {"./", "."}};
  // Cleaning works on the text alone. Repeated slashes, "." segments and trailing slashes go, and
  // ".." removes the segment before it. A ".." above the root of an absolute path is dropped but
  // kept at the start of a relative one, and an empty path becomes ".".
  for (const Case& c : clean) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
  // Entries of both lists are cleaned, empty ones are dropped, and each is kept once in first-seen
  // order: /b/ matches /b, and /c/../d becomes /d.
  EXPECT_EQ(MergePathLists("/a:/b:/a:", "/b/:/c/../d:"), "/a:/b:/d");
  EXPECT_EQ(MergePathLists("", ""), "");
  // Only the first PATH entry is replaced; a later duplicate is left as it was.
  EXPECT_EQ(WithPath({"A=1", "PATH=/x", "PATH=/y"}, "/z"),
            (std::vector<std::string>{"A=1", "PATH=/z", "PATH=/y"}));
}

}  // namespace
}  // namespace norvale::laravel
