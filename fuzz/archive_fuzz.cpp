// The archive importer on arbitrary files: refused with an error or merged,
// never a crash, an unbounded allocation or a file left behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exchange/archive/archive.hpp"
#include "storage/storage.hpp"
#include "util/file_io.hpp"

namespace {

struct Workspace {
  norvale::ScratchDir dir = std::move(*norvale::ScratchDir::Create("norvale-fuzz-"));
  std::string db_path = dir / "main.db";
  std::string input_path = dir / "input.norvale";
  Workspace() {
    norvale::Storage storage("fuzz");
    if (!storage.Open(db_path) || !storage.Migrate()) std::abort();
    (void)storage.Close();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Workspace ws;
  if (!norvale::ReplaceFile(ws.input_path,
                            std::string_view(reinterpret_cast<const char*>(data), size)))
    return 0;
  norvale::archive::ImportOptions options;
  options.limits.max_database_bytes = 8 << 20;
  options.limits.max_manifest_bytes = 64 << 10;
  (void)norvale::archive::Import(ws.input_path, ws.db_path, options);
  return 0;
}
