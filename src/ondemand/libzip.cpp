// libzip, loaded at its first use instead of at process start (see
// util/on_demand.hpp): only archives and updates use it, and it brings
// libcrypto and bzip2 with it. Every function of it the program calls is
// listed here.
#include <zip.h>

#include "util/on_demand.hpp"

namespace {

// The name carries libzip's major ABI number, 4, so a libzip with another major number is not
// loaded under this name.
constexpr const char* kLibrary = "libzip.so.4";

void* Library() {
  // Opened once, on the first call, through a thread-safe function-local static. Every later call
  // gets the same handle, even if the first open did not succeed.
  static void* handle = norvale::on_demand::Open(kLibrary);
  return handle;
}

}  // namespace

// Fills in kLibrary for every line below. Params is the function's parameter list, and Args passes
// the same parameters through in order.
#define FORWARD(Return, name, Params, Args) NORVALE_FORWARD(kLibrary, Return, name, Params, Args)

// In groups: open, close and discard an archive (zip_close writes the changes, zip_discard drops
// them). Then come reading entries by index (name, stat, attributes, open, read), adding entries
// from buffer, file or callback sources, and libzip's error objects. After a successful
// zip_file_add the archive owns the source; if adding fails, the caller still owns it and frees it
// with zip_source_free.
FORWARD(zip_t*, zip_open, (const char* path, int flags, int* error), (path, flags, error))
FORWARD(int, zip_close, (zip_t * archive), (archive))
FORWARD(void, zip_discard, (zip_t * archive), (archive))
FORWARD(const char*, zip_strerror, (zip_t * archive), (archive))
FORWARD(zip_int64_t, zip_get_num_entries, (zip_t * archive, zip_flags_t flags), (archive, flags))
FORWARD(const char*, zip_get_name, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
        (archive, index, flags))
FORWARD(void, zip_stat_init, (zip_stat_t * stat), (stat))
FORWARD(int, zip_stat_index,
        (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat),
        (archive, index, flags, stat))
FORWARD(int, zip_file_get_external_attributes,
        (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* system,
         zip_uint32_t* attributes),
        (archive, index, flags, system, attributes))
FORWARD(zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
        (archive, index, flags))
FORWARD(zip_int64_t, zip_fread, (zip_file_t * file, void* buf, zip_uint64_t size),
        (file, buf, size))
FORWARD(int, zip_fclose, (zip_file_t * file), (file))
FORWARD(const char*, zip_file_strerror, (zip_file_t * file), (file))
FORWARD(zip_int64_t, zip_file_add,
        (zip_t * archive, const char* name, zip_source_t* source, zip_flags_t flags),
        (archive, name, source, flags))
FORWARD(int, zip_set_file_compression,
        (zip_t * archive, zip_uint64_t index, zip_int32_t method, zip_uint32_t level),
        (archive, index, method, level))
FORWARD(int, zip_file_set_dostime,
        (zip_t * archive, zip_uint64_t index, zip_uint16_t time, zip_uint16_t date,
         zip_flags_t flags),
        (archive, index, time, date, flags))
FORWARD(zip_source_t*, zip_source_buffer,
        (zip_t * archive, const void* data, zip_uint64_t size, int freep),
        (archive, data, size, freep))
FORWARD(zip_source_t*, zip_source_file,
        (zip_t * archive, const char* path, zip_uint64_t start, zip_int64_t length),
        (archive, path, start, length))
FORWARD(zip_source_t*, zip_source_function,
        (zip_t * archive, zip_source_callback callback, void* user), (archive, callback, user))
FORWARD(void, zip_source_free, (zip_source_t * source), (source))
FORWARD(void, zip_error_init, (zip_error_t * error), (error))
FORWARD(void, zip_error_init_with_code, (zip_error_t * error, int code), (error, code))
FORWARD(void, zip_error_fini, (zip_error_t * error), (error))
FORWARD(void, zip_error_set, (zip_error_t * error, int zip_code, int system_code),
        (error, zip_code, system_code))
FORWARD(const char*, zip_error_strerror, (zip_error_t * error), (error))
FORWARD(zip_int64_t, zip_error_to_data, (const zip_error_t* error, void* data, zip_uint64_t length),
        (error, data, length))
