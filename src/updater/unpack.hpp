// Unpacking a verified release archive (a ZIP) into a folder of the
// updater's own.
//
// Every write goes through descriptors opened component by component from
// the destination with O_NOFOLLOW, so nothing is ever written through a
// symbolic link, whoever made it. An entry whose path leaves the
// destination, or a link whose target would (following the links already
// unpacked), is refused with "zip entry escapes dest: <name>". Permission
// bits keep read, write and execute only: setuid, setgid and sticky bits
// are dropped.
//
// Thread-safety: free function; the destination belongs to the caller.
#pragma once

#include <cstdint>
#include <string>

#include "updater/minisign.hpp"
#include "util/result.hpp"

namespace norvale::updater {

struct UnpackLimits {
  uint64_t max_entries = 100'000;
  uint64_t max_entry_bytes = uint64_t{2} << 30;  // one file
  uint64_t max_total_bytes = uint64_t{4} << 30;  // all files together
  uint64_t max_link_bytes = 4096;                // a link's target
};

// Unpacks `archive` into `dest`, an existing empty folder. Errors name the
// entry: "zip entry escapes dest: a/../../x", "zip entry a/b is too large",
// "archive unpacks to more than N bytes", "more than N zip entries", or
// libzip's and the system's descriptions.
Status Unpack(const VerifiedArchive& archive, const std::string& dest,
              const UnpackLimits& limits = {});

}  // namespace norvale::updater
