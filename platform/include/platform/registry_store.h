// The board's registry file (registry.reg): the store behind the platform's registry calls.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace dispkit {

// Uses `path` as the registry file from now on (the launcher sets the board's registry.reg).
void RegistryUseFile(const std::string& path);
const std::string& RegistryFile();

// Writes a new registry file with the display driver's default key and values.
// Refuses (false, reason in `error`) when `path` exists and `overwrite` is false.
bool RegistryCreateDefault(const std::string& path, bool overwrite, std::string& error);

}  // namespace dispkit
