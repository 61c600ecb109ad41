// Internal: the process-wide registry tree behind the Reg* functions and the registry files.
//
// Threading: everything here is guarded by RegistryTree::lock. Change notifications are only
// collected under the lock (into a Signals list) and the events are set after it is released,
// so that a woken waiter never finds the lock held on its behalf.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel_objects.h"
#include "platform/registry.h"

namespace platform::detail::registry {

// ASCII case folding to upper case, as key and value names compare.
WideString Fold(WideStringView name);
bool SameName(WideStringView a, WideStringView b);

struct Value {
  WideString name;          // as written first (the default value has the empty name)
  DWORD type = REG_NONE;    // registry type, any number
  std::vector<BYTE> data;   // the bytes exactly as set
};

// One RegNotifyChangeKeyValue registration; fires once.
struct Watch {
  std::uintptr_t owner = 0;             // handle value that registered it; ends with the handle
  DWORD filter = 0;                     // REG_NOTIFY_CHANGE_* bits
  bool subtree = false;                 // changes below the key count too
  std::shared_ptr<EventObject> event;   // set when it fires (kept alive even if its handle closes)
};

struct Key {
  WideString name;                                         // last path component, case kept
  Key* parent = nullptr;                                   // null for roots and deleted keys
  std::map<WideString, std::shared_ptr<Key>> subkeys;      // by folded name: sorted enumeration
  std::uint64_t subkeyChanges = 0;                         // counts changes of `subkeys`
  std::vector<Value> values;                               // in creation order
  std::unordered_map<WideString, std::size_t> valueIndex;  // folded name -> position in values
  std::vector<Watch> watches;                              // pending registrations on this key
  bool deleted = false;                                    // removed from the tree; handles stay
  // What the key's access list grants this process; a key made below it inherits it. The
  // stand-in's keys grant everything unless a test restricts one (as the system's own keys
  // grant administrators less than full control).
  REGSAM granted = ~REGSAM{0};
};

// Events to set once the tree's lock is released.
using Signals = std::vector<std::shared_ptr<EventObject>>;
void SetAll(const Signals& signals);

// An open key handle.
struct OpenKey {
  std::shared_ptr<Key> key;  // the key it refers to (may have been deleted since)
  REGSAM access = 0;         // granted rights, generic rights already mapped
  // Where the last subkey enumeration through this handle stopped, so that enumerating a wide
  // key index by index costs the same per index as a narrow one; valid while the key's
  // subkeyChanges is still `cursorChanges`.
  std::uint64_t cursorChanges = ~std::uint64_t{0};
  std::size_t cursorIndex = 0;
  std::map<WideString, std::shared_ptr<Key>>::const_iterator cursor{};
};

struct RegistryTree {
  std::mutex lock;                                          // guards everything below
  std::shared_ptr<Key> localMachine;                        // HKEY_LOCAL_MACHINE
  std::shared_ptr<Key> classesRoot;                         // HKEY_CLASSES_ROOT
  std::unordered_map<std::uintptr_t, OpenKey> handles;      // open handles by value
  std::uintptr_t nextHandle = 0x10008;                      // next handle value, never reused
};

RegistryTree& Tree();

// The canonical root name for a root key ("HKEY_LOCAL_MACHINE"), or empty for other keys.
WideStringView RootName(const Key* key);
// The root key for a full or short root name (case-insensitive), or null.
std::shared_ptr<Key> RootByName(WideStringView name);

// RegSetValueExW taking the value's bytes instead of copying them; takes the lock itself.
LSTATUS SetValueData(HKEY key, WideStringView name, DWORD type, std::vector<BYTE> data);

// Lock held for all of these.
Value* FindValue(Key& key, WideStringView name);
// Appends a value that does not exist yet; keeps the name index.
Value& AddValue(Key& key, WideStringView name, DWORD type);
// Removes a value by name; false when there is none.
bool RemoveValue(Key& key, WideStringView name);
void ClearValues(Key& key);
std::shared_ptr<Key> FindSubkey(Key& key, WideStringView name);
// Reports a change made at `key` to its own registrations and to subtree registrations above.
void NoteChange(Key* key, DWORD changes, Signals& signals);
// Marks `key` and everything below deleted, ending their registrations. The caller unlinks
// `key` from its parent (and reports the change there).
void MarkDeleted(Key& key, Signals& signals);

}  // namespace platform::detail::registry
