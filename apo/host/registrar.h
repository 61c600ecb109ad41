// A small table-driven registrar: writes and removes the COM registration entries of the module
// under HKEY_CLASSES_ROOT. A script names a root key that is never removed ("AppID", "CLSID") and
// the keys below it; a key marked replaceWhole is deleted with everything below it before it is
// written again. Placeholders in paths and data ("%APPID%", "%CLSID%", "%MODULE%") are replaced.
#pragma once

#include <cstddef>
#include <string>

#include "platform/registry.h"

struct RegistrarValue {
  const WCHAR* name;  // value name, null for the key's default value
  const WCHAR* data;  // REG_SZ text, may hold placeholders
};

struct RegistrarKey {
  const WCHAR* path;             // below the script's root, may hold placeholders
  bool replaceWhole;             // deleted with its subtree before it is written
  RegistrarValue values[2];      // the first valueCount are written
  std::size_t valueCount;
};

struct RegistrarScript {
  const WCHAR* root;          // kept key under HKEY_CLASSES_ROOT
  const RegistrarKey* keys;   // parents before children
  std::size_t keyCount;
};

struct RegistrarReplacement {
  const WCHAR* placeholder;  // e.g. WIDE("%MODULE%")
  WideString text;           // what it stands for
};

enum class RegistrarMode { kRegister, kUnregister };

// Registering writes every key and value in order; unregistering removes the keys (and what
// lies below them) in reverse order, a key that is already gone being no error. Registry errors
// come back as HRESULTs (0x8007xxxx).
HRESULT RunRegistrarScript(const RegistrarScript& script, RegistrarMode mode, const RegistrarReplacement* replacements,
                           std::size_t replacementCount);
