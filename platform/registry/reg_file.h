// The registry file on disk: locked reads, locked and atomic updates, one diagnostic per fault.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <string>

#include "reg_document.h"

namespace dispkit::registry {

// Platform error codes the store answers with (besides those of ce.h).
constexpr long kErrorOutOfMemory = 14;
constexpr long kErrorWriteFault = 29;

// Longer than any tick of the clock a file system with sub-second times stamps files with.
constexpr long long kSettleNs = 50'000'000;
// A file system that keeps whole seconds only (FAT keeps two).
constexpr long long kSettleWholeSecondsNs = 2'000'000'000;

// Whether the file that a stat describes as `current` still holds the bytes it held when a
// stat described it as `kept`, no later than `known_at`: the same device, inode, size,
// modification and change time, with the change time a settling time before `known_at`
// (a change within the same clock tick would leave it as it was).
bool StatShowsSameBytes(const struct stat& kept, const timespec& known_at, const struct stat& current);

// Under a shared lock: the content of `path` as parsed, in `document`, which stays valid until
// the next call of this file. The parse is kept and used again while a stat shows the same
// file (StatShowsSameBytes), or its bytes hash the same. A missing file is an empty registry.
// Returns 0, or an error code after a one-line diagnostic on standard error (ERROR_BADDB
// for a file that does not parse).
long ReadRegistryFile(const std::string& path, Document*& document);

// Under an exclusive lock: the current content of `path`, handed to `edit`; when edit returns
// 0 and changed the document, the file is replaced atomically (temporary file, sync, rename,
// sync of the directory). A file that does not parse is never written.
long UpdateRegistryFile(const std::string& path, const std::function<long(Document&)>& edit);

// `text` as the new content of `path`, by the same atomic replacement, under the exclusive lock.
// Refuses (false, reason in `error`) when `path` exists and `overwrite` is false.
bool WriteRegistryFile(const std::string& path, const std::string& text, bool overwrite, std::string& error);

}  // namespace dispkit::registry
