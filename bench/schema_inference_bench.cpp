// Request-schema inference over a generated project: 100 controllers of 10
// routes each (1,000 routes), 300 of them type-hinting one of 300 form
// requests, 400 validating inline and 300 with no rules. Scans of the first
// 250, 500 and 1,000 routes show the cost per route, which should stay flat
// as the route count grows: each file is read once per scan and each
// method's expressions compiled once.
//
// BM_InferRequestTree scans 300 routes whose form requests form a tree of
// inheritance (parent::rules() merged over two levels), imported under
// aliases, a third of them in Modules\ namespaces of composer.json.
//
//   bench_schema_inference [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "drivers/laravel/schema_inference.hpp"

namespace norvale::laravel {
namespace {

namespace fs = std::filesystem;

// The project has kControllers × kMethodsPerController = 1,000 routes, which is the ceiling for
// any Arg passed to BM_InferRequestSchemas, since FirstRoutes slices endpoints_ directly.
constexpr int kControllers = 100;
constexpr int kMethodsPerController = 10;

// Creates any missing parent directories first, because an ofstream does not create directories;
// the stream is a temporary, so the file is closed at the end of the statement.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Braces in the PHP are doubled because fmt reads single braces as fields; {0} is k, which names
// class R{k}Request and gives it one rule key, kind_{k}, that no other request shares.
std::string FormRequestFile(int k) {
  return fmt::format(R"(<?php

namespace App\Http\Requests\Bench;

use Illuminate\Foundation\Http\FormRequest;

class R{0}Request extends FormRequest
{{
    public function authorize(): bool
    {{
        return true;
    }}

    public function rules(): array
    {{
        return [
            'name' => 'required|string|max:255',
            'email' => 'required|email|unique:users,email',
            'password' => ['required', 'string', 'min:8', 'confirmed'],
            'team_id' => 'required|integer|exists:teams,id',
            'address.city' => 'nullable|string',
            'address.zip' => 'nullable|string|max:10',
            'items' => 'array',
            'items.*.id' => 'required|integer',
            'items.*.price' => 'required|numeric|min:0',
            'starts_at' => 'nullable|date_format:Y-m-d H:i',
            'avatar' => 'image|max:2048',
            'meta' => 'json',
            'kind_{0}' => Rule::in(['a', 'b']),
        ];
    }}
}}
)",
                     k);
}

// One controller; method j of controller i is route i*10+j.
std::string ControllerFile(int i, int& next_request) {
  // uses collects one import for each form request this controller type-hints, and methods
  // collects the method bodies; both are spliced into the class text at the end.
  std::string uses;
  std::string methods;
  for (int j = 0; j < kMethodsPerController; ++j) {
    int route = i * kMethodsPerController + j;
    // With 10 methods per controller, route % 10 equals j, so every controller gets the same mix:
    // methods 0, 3 and 6 take a form request, 1, 4, 7 and 9 validate inline, and 2, 5 and 8 have
    // no rules, giving 300, 400 and 300 over 100 controllers.
    switch (route % 10) {
      case 0:
      case 3:
      case 6: {
        // next_request is shared across all controllers, so each form request number is handed out
        // once: controller i receives requests 3i, 3i+1 and 3i+2.
        int k = next_request++;
        uses += fmt::format("use App\\Http\\Requests\\Bench\\R{}Request;\n", k);
        methods += fmt::format(R"(
    public function m{0}(R{1}Request $request, int $id)
    {{
        $data = $request->validated();
        return response()->json(['id' => $id, 'data' => $data]);
    }}
)",
                               j, k);
        break;
      }
      case 1:
      case 4:
      case 7:
      case 9:
        methods += fmt::format(R"(
    public function m{0}(Request $request): JsonResponse
    {{
        $validated = $request->validate([
            'title' => 'required|string|max:200',
            'body' => ['required', 'string'],
            'tags' => 'array',
            'tags.*' => 'string|max:30',
            'published' => 'boolean',
            'published_at' => 'nullable|date',
            'author.email' => 'required|email',
            'rating' => 'integer|between:1,5',
        ]);
        return response()->json($validated);
    }}
)",
                               j);
        break;
      default:
        methods += fmt::format(R"(
    public function m{0}(Request $request)
    {{
        return response()->json(['ok' => true, 'path' => $request->path()]);
    }}
)",
                               j);
    }
  }
  // The use lines go after the three fixed imports; "{{{}}}" becomes a literal opening brace, then
  // the method bodies, then a closing brace.
  return fmt::format(R"(<?php

namespace App\Http\Controllers\Bench;

use App\Http\Controllers\Controller;
use Illuminate\Http\JsonResponse;
use Illuminate\Http\Request;
{}
class C{}Controller extends Controller
{{{}}}
)",
                     uses, i, methods);
}

// The generated project, removed when the process ends.
class SyntheticProject {
 public:
  // mkdtemp replaces the XXXXXX suffix in place, which works because data() gives a writable
  // buffer.
  SyntheticProject() {
    std::string tmpl = (fs::temp_directory_path() / "norvale-bench-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    int next_request = 0;
    for (int i = 0; i < kControllers; ++i) {
      Write(root_ / "app/Http/Controllers/Bench" / fmt::format("C{}Controller.php", i),
            ControllerFile(i, next_request));
      // Endpoints are pushed in route order i*10+j, so any prefix of them covers whole
      // controllers: 250 routes are controllers 0 to 24 and their 75 form requests.
      for (int j = 0; j < kMethodsPerController; ++j) {
        Endpoint e;
        e.method = "POST";
        e.path = fmt::format("/api/c{}/m{}", i, j);
        e.handler = fmt::format("App\\Http\\Controllers\\Bench\\C{}Controller@m{}", i, j);
        endpoints_.push_back(std::move(e));
      }
    }
    // The form request files are written after the controller loop because only then does
    // next_request hold how many numbers ControllerFile handed out.
    for (int k = 0; k < next_request; ++k) {
      Write(root_ / "app/Http/Requests/Bench" / fmt::format("R{}Request.php", k),
            FormRequestFile(k));
    }
    form_requests_ = next_request;
  }
  // The error_code overload keeps remove_all from throwing out of a destructor.
  ~SyntheticProject() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string root() const { return root_.string(); }
  // Copies the first n endpoints; n must not exceed the 1,000 that were built.
  std::vector<Endpoint> FirstRoutes(size_t n) const {
    return {endpoints_.begin(), endpoints_.begin() + static_cast<ptrdiff_t>(n)};
  }
  int form_requests() const { return form_requests_; }

 private:
  fs::path root_;
  std::vector<Endpoint> endpoints_;
  int form_requests_ = 0;
};

// A function-local static is built once, on the first call, and shared by every Arg of
// BM_InferRequestSchemas, so the files are generated outside all timed loops; its destructor
// removes them when the process exits.
const SyntheticProject& Project() {
  static const SyntheticProject project;
  return project;
}

void BM_InferRequestSchemas(benchmark::State& state) {
  const SyntheticProject& project = Project();
  size_t routes = static_cast<size_t>(state.range(0));
  SharedFaker faker(0);
  int files_read = 0;
  size_t with_schema = 0;
  for (auto _ : state) {
    // The endpoints are copied while timing is paused, because the scan's results are read back
    // from them and each iteration must start from a fresh copy.
    state.PauseTiming();
    std::vector<Endpoint> endpoints = project.FirstRoutes(routes);
    state.ResumeTiming();
    // One scan: a fresh cache, so every file is read again from disk.
    SourceCache sources(project.root());
    InferRequestSchemas(sources, faker, endpoints);
    benchmark::DoNotOptimize(endpoints.data());
    // Both counters keep the last iteration's value; files_read shows whether each file is read
    // once per scan as the route count grows.
    files_read = sources.files_read();
    with_schema = 0;
    // An endpoint counts as having a schema when its request_schema text is non-empty.
    for (const Endpoint& e : endpoints) with_schema += e.request_schema.empty() ? 0 : 1;
  }
  state.counters["routes"] = static_cast<double>(routes);
  state.counters["with_schema"] = static_cast<double>(with_schema);
  state.counters["files_read"] = files_read;
  state.counters["form_requests_total"] = project.form_requests();
  // Seconds per route, shown in the time unit chosen below.
  state.counters["per_route"] = benchmark::Counter(
      static_cast<double>(routes),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// per_route divides time by routes × iterations: a 1,000-route scan at 40 ms per iteration shows
// 0.04 ms, and values that stay flat across 250, 500 and 1,000 mean the cost grows linearly.
BENCHMARK(BM_InferRequestSchemas)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// A tree of 300 form requests: 30 abstract bases (each extending a shared
// root), every request extending one base and merging parent::rules() with
// its own, imported by its controller under an alias or through a group use.
class RequestTree {
 public:
  // There are 300 leaves for 30 controllers of 10 methods, one leaf per method.
  static constexpr int kRequests = 300;

  RequestTree() {
    std::string tmpl = (fs::temp_directory_path() / "norvale-bench-tree-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    Write(root_ / "composer.json",
          R"({"autoload":{"psr-4":{"App\\":"app/","Modules\\":"Modules/"}}})");
    // RootRequest builds its max rule from a class constant by string concatenation, so its rules
    // are not a plain literal.
    Write(root_ / "app/Http/Requests/Tree/RootRequest.php", R"(<?php
namespace App\Http\Requests\Tree;

use Illuminate\Foundation\Http\FormRequest;

abstract class RootRequest extends FormRequest
{
    public const NAME_MAX = 120;

    public function rules(): array
    {
        return ['name' => 'required|string|max:' . self::NAME_MAX, 'locale' => 'in:en,fr,de'];
    }
}
)");
    // Base b extends RootRequest and unions parent::rules() with its own rules, adding a rating
    // key unique to b; STATUSES ends with a value specific to that base.
    for (int b = 0; b < 30; ++b) {
      Write(root_ / "app/Http/Requests/Tree" / fmt::format("Base{}.php", b), fmt::format(R"(<?php
namespace App\Http\Requests\Tree;

abstract class Base{0} extends RootRequest
{{
    protected const STATUSES = ['draft', 'live', 'b{0}'];

    public function rules(): array
    {{
        return parent::rules() + [
            'status' => ['required', \Illuminate\Validation\Rule::in(self::STATUSES)],
            'rating_{0}' => 'integer|between:1,5',
        ];
    }}
}}
)",
                                                                                         b));
    }
    for (int k = 0; k < kRequests; ++k) {
      // Every third request lives in a module namespace.
      bool module = k % 3 == 0;
      // Leaves with k % 3 == 0 (100 of them) go into modules, and k % 10 spreads them over M0 to
      // M9; namespace and directory follow the same mapping as composer.json.
      std::string ns = module ? fmt::format("Modules\\M{}\\Http\\Requests", k % 10)
                              : "App\\Http\\Requests\\Tree";
      fs::path dir = module ? root_ / fmt::format("Modules/M{}/Http/Requests", k % 10)
                            : root_ / "app/Http/Requests/Tree";
      // {0} is k, {1} the namespace and {2} k % 30, the base this leaf extends under the alias
      // ParentRequest, so base b is the parent of leaves b, b+30, …, b+270.
      Write(dir / fmt::format("Leaf{}.php", k), fmt::format(R"(<?php
namespace {1};

use App\Http\Requests\Tree\Base{2} as ParentRequest;

class Leaf{0} extends ParentRequest
{{
    public function rules(): array
    {{
        $rules = array_merge(parent::rules(), [
            'email' => 'required|email|max:255',
            'items' => 'array|min:1',
            'items.*.id' => 'required|integer',
            'code_{0}' => 'required|digits:6',
        ]);
        if ($this->isMethod('PUT')) {{
            $rules['email'] = 'sometimes|email';
        }}
        return $rules;
    }}
}}
)",
                                                            k, ns, k % 30));
      // requests_ keeps each leaf's fully qualified class name in k order, for the controllers to
      // import.
      requests_.push_back(ns + "\\Leaf" + std::to_string(k));
    }
    // 30 controllers of 10 methods, each request imported under an alias.
    for (int c = 0; c < 30; ++c) {
      std::string uses, methods;
      for (int j = 0; j < 10; ++j) {
        // k = c*10+j gives controller c leaves 10c to 10c+9, so each leaf is imported by exactly
        // one controller.
        int k = c * 10 + j;
        std::string fq = requests_[static_cast<size_t>(k)];
        for (size_t pos = 0; (pos = fq.find("\\\\", pos)) != std::string::npos;) fq.erase(pos, 1);
        // Every controller aliases its imports as Req0 to Req9, so the same short names point to
        // different classes in each file.
        uses += fmt::format("use {} as Req{};\n", fq, j);
        methods += fmt::format(
            "    public function m{0}(Req{0} $request) {{ return $request->validated(); }}\n", j);
        Endpoint e;
        e.method = "POST";
        e.path = fmt::format("/tree/{}/{}", c, j);
        e.handler = fmt::format("App\\Http\\Controllers\\Tree\\T{}Controller@m{}", c, j);
        endpoints_.push_back(std::move(e));
      }
      Write(root_ / "app/Http/Controllers/Tree" / fmt::format("T{}Controller.php", c),
            fmt::format("<?php\nnamespace App\\Http\\Controllers\\Tree;\n\n{}\nclass "
                        "T{}Controller\n{{\n{}}}\n",
                        uses, c, methods));
    }
  }
  ~RequestTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string root() const { return root_.string(); }
  const std::vector<Endpoint>& endpoints() const { return endpoints_; }

 private:
  fs::path root_;
  std::vector<std::string> requests_;
  std::vector<Endpoint> endpoints_;
};

// Unlike the flat project, the tree is built only by this benchmark, on its first run.
void BM_InferRequestTree(benchmark::State& state) {
  static const RequestTree tree;
  SharedFaker faker(0);
  size_t with_schema = 0;
  size_t fields = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The copy is paused for the same reason as in BM_InferRequestSchemas: each scan needs
    // endpoints in their starting state.
    std::vector<Endpoint> endpoints = tree.endpoints();
    state.ResumeTiming();
    SourceCache sources(tree.root());
    InferRequestSchemas(sources, faker, endpoints);
    benchmark::DoNotOptimize(endpoints.data());
    with_schema = 0;
    fields = 0;
    for (const Endpoint& e : endpoints) {
      with_schema += e.request_schema.empty() ? 0 : 1;
      // Each schema adds its count of '{' less one, so its outermost brace is not counted: a
      // schema with three braces adds two.
      fields +=
          static_cast<size_t>(std::count(e.request_schema.begin(), e.request_schema.end(), '{')) -
          1;
    }
  }
  state.counters["routes"] = static_cast<double>(tree.endpoints().size());
  state.counters["with_schema"] = static_cast<double>(with_schema);
  state.counters["fields"] = static_cast<double>(fields);
}
// There is no Arg, so all 300 tree routes are scanned in every iteration.
BENCHMARK(BM_InferRequestTree)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvale::laravel

// BENCHMARK_MAIN supplies main, which parses the benchmark flags and runs both registered
// benchmarks.
BENCHMARK_MAIN();
