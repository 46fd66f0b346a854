// multipart/form-data bodies built from a list of parts, for requests that
// upload files or send form fields.
#pragma once

#include <string>
#include <vector>

#include "util/result.hpp"

namespace norvale::httpclient {

// A part with a file path is a file part (its bytes are read from disk);
// otherwise it is a text field carrying `value`. Parts with an empty name
// are skipped.
struct MultipartPart {
  std::string name;
  std::string value;
  std::string file_path;
};

struct MultipartBody {
  std::string body;
  std::string content_type;  // "multipart/form-data; boundary=<boundary>"
};

// The largest file a file part may send.
inline constexpr size_t kMaxMultipartFileBytes = size_t{100} << 20;

// Fails with "no multipart parts" for an empty list, with
// "open <path>: <reason>" for a file that cannot be read, with
// "<path> is not a regular file" for devices, pipes, sockets and folders
// (reading /dev/zero never ends, opening a pipe waits for a writer), and
// with "<path> is larger than <limit> MB" past `max_file_bytes`. The
// boundary is 60 hexadecimal characters from 30 random bytes.
Result<MultipartBody> BuildMultipart(const std::vector<MultipartPart>& parts,
                                     size_t max_file_bytes = kMaxMultipartFileBytes);

}  // namespace norvale::httpclient
