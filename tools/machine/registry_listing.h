// A readable listing of registry keys and their values, for `tarvok registry show`.
#pragma once

#include <string>

namespace tarvok {

// Every key at and below `key` ("HKEY_LOCAL_MACHINE\\...", "HKLM\\...", "HKCR\\..."; empty: both
// roots), each followed by its values. Throws Failure naming `machineName` when the key does not
// exist, UsageError when it names no root.
std::string ListRegistry(const std::string& key, const std::string& machineName);

}  // namespace tarvok
