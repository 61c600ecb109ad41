// The Reg* functions over the process-wide tree.
//
// Synchronous RegNotifyChangeKeyValue blocks the caller until the registration fires (a change,
// the key deleted, or the handle closed by another thread).
#include <algorithm>
#include <cstring>
#include <optional>

#include "kernel_injection.h"
#include "platform/testing.h"
#include "privileges.h"
#include "realtime_watch.h"
#include "registry_tree.h"
#include "utf_conversion.h"

using namespace platform::detail::registry;
using platform::detail::NoteRealtimeViolation;

namespace {

// Implements the registry calls on one tree that all threads share under a single lock. A path is
// split before the lock is taken; under it, ResolveFor turns the handle into a key with its
// rights, and Walk goes down to the target. Calls that create, write or delete keys and values run
// inside ChangeTree, which sets the collected events after unlocking. Reading calls hold the lock
// until their copy is done, because they point into the tree. A handle keeps the rights it was
// opened with, whatever is later granted on its key.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
// NewHandle skips this range, so an entry in the handle table cannot be mistaken for a predefined
// root.
constexpr std::uintptr_t kPredefinedFirst = 0x80000000u;
constexpr std::uintptr_t kPredefinedLast = 0x800000FFu;
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;
constexpr DWORD kNotifyFilters = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                                 REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;

// Turns generic rights into the KEY_ rights they stand for, so that later checks compare plain
// bits. The WOW64 view flags are dropped because there is one tree: KEY_READ | KEY_WOW64_64KEY
// becomes the bits of KEY_READ without the view flag.
REGSAM MapAccess(REGSAM desired) {
  REGSAM access = desired & ~(kGenericRead | kGenericWrite | kGenericAll | kMaximumAllowed |
                              KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  if ((desired & kGenericRead) != 0) access |= KEY_READ;
  if ((desired & kGenericWrite) != 0) access |= KEY_WRITE;
  if ((desired & (kGenericAll | kMaximumAllowed)) != 0) access |= KEY_ALL_ACCESS;
  return access;
}

// The key and rights behind a handle; lock held.
LONG Resolve(HKEY handle, OpenKey* out) {
  RegistryTree& tree = Tree();
  // The two roots have no entry in the table and come with full access. Other predefined handles
  // fall through to the lookup and are refused as invalid.
  if (handle == HKEY_LOCAL_MACHINE || handle == HKEY_CLASSES_ROOT) {
    *out = {handle == HKEY_LOCAL_MACHINE ? tree.localMachine : tree.classesRoot, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  auto it = tree.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == tree.handles.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

// Resolves and checks the rights and that the key still exists; lock held.
LONG ResolveFor(HKEY handle, REGSAM needed, OpenKey* out) {
  // The order decides the error: an unknown handle first, then missing rights, then a deleted key.
  // A handle outlives the deletion of its key and stays in the table until it is closed. Passing 0
  // as `needed` skips the rights check only.
  if (LONG status = Resolve(handle, out); status != ERROR_SUCCESS) return status;
  if ((out->access & needed) != needed) return ERROR_ACCESS_DENIED;
  if (out->key->deleted) return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

// Splits a backslash-separated path; null path is empty; empty components (other than one
// trailing backslash) and over-long names are refused.
std::optional<std::vector<WideStringView>> SplitPath(LPCWSTR path) {
  // The parts are views into the caller's string and must not outlive it. "A\B\" gives A and B, a
  // lone "\" gives no parts, and "\A" or "A\\B" is refused for its empty component.
  std::vector<WideStringView> parts;
  if (path == nullptr) return parts;
  WideStringView rest(path, platform::detail::WideLength(path));
  if (!rest.empty() && rest.back() == WIDE('\\')) rest.remove_suffix(1);
  if (rest.empty()) return parts;
  for (;;) {
    const std::size_t slash = rest.find(WIDE('\\'));
    WideStringView part = rest.substr(0, slash);
    if (part.empty() || part.size() > kMaxKeyNameLength) return std::nullopt;
    parts.push_back(part);
    if (slash == WideStringView::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

// With no parts this returns the starting key itself, which is how a null or empty subkey comes to
// mean the key behind the handle. The lock must be held.
std::shared_ptr<Key> Walk(std::shared_ptr<Key> key, const std::vector<WideStringView>& parts) {
  for (auto part : parts) {
    key = FindSubkey(*key, part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

HKEY NewHandle(std::shared_ptr<Key> key, REGSAM access) {
  RegistryTree& tree = Tree();
  // Numbers go up in steps of 8, and closing a handle does not give its number back. When the next
  // number is 0x80000000, the handle becomes 0x80000100 and the one after it 0x80000108. The lock
  // must be held.
  std::uintptr_t value = tree.nextHandle;
  tree.nextHandle += 8;
  if (value >= kPredefinedFirst && value <= kPredefinedLast) {
    value = kPredefinedLast + 1;
    tree.nextHandle = value + 8;
  }
  tree.handles.emplace(value, OpenKey{std::move(key), access});
  return reinterpret_cast<HKEY>(value);
}

// A null name and an empty one both mean the key's default value.
WideStringView ValueName(LPCWSTR name) {
  return name == nullptr ? WideStringView() : WideStringView(name, platform::detail::WideLength(name));
}

// Copies a value's data out with the size rules shared by query and enumeration.
LONG CopyData(const Value& value, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  // The type is reported even when the data does not fit. A null buffer asks for the size alone.
  // For 6 bytes of data and a buffer of 4, nothing is copied, the size becomes 6 and the result is
  // ERROR_MORE_DATA.
  if (type != nullptr) *type = value.type;
  const auto size = static_cast<DWORD>(value.data.size());
  if (dataSize == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  if (data == nullptr) {
    *dataSize = size;
    return ERROR_SUCCESS;
  }
  if (*dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  // An empty vector may return a null pointer, which memcpy must not be given even for zero bytes.
  if (size != 0) std::memcpy(data, value.data.data(), size);
  *dataSize = size;
  return ERROR_SUCCESS;
}

// Unlinks `key` from its parent, deletes it with everything below and reports the change.
void DeleteKey(Key& key, Signals& signals) {
  // The key must have a parent, so callers rule out the roots first. The lock must be held.
  Key* parent = key.parent;
  auto keep = parent->subkeys.at(Fold(key.name));  // keeps the key alive while it is marked
  parent->subkeys.erase(Fold(key.name));
  // Makes the cursors that RegEnumKeyExW keeps in handles stale; the erase above may have
  // invalidated their iterators.
  ++parent->subkeyChanges;
  MarkDeleted(key, signals);
  NoteChange(parent, REG_NOTIFY_CHANGE_NAME, signals);
}

// Runs `change` on the tree under its lock; the events of the watches it noted are set once the
// lock is dropped, so that a woken waiter may call into the registry at once.
template <typename Change>
LSTATUS ChangeTree(Change&& change) {
  Signals signals;
  LSTATUS status;
  {
    std::lock_guard guard(Tree().lock);
    status = change(signals);
  }
  // Runs for a failed change too, so `change` should note an event only for something it has
  // really done.
  SetAll(signals);
  return status;
}

}  // namespace

extern "C" LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  NoteRealtimeViolation("RegOpenKeyExW");
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto parts = SplitPath(subKey);
  if (!parts) return ERROR_INVALID_PARAMETER;
  std::lock_guard guard(Tree().lock);
  OpenKey base;
  // Opening needs no right on the base handle; only what the target key grants is compared with
  // the request.
  if (LONG status = ResolveFor(key, 0, &base); status != ERROR_SUCCESS) return status;
  auto target = Walk(base.key, *parts);
  if (target == nullptr) return ERROR_FILE_NOT_FOUND;
  const REGSAM access = MapAccess(desired);
  // Each requested right must be granted, or the open fails as a whole: asking for KEY_READ |
  // KEY_WRITE on a key that grants KEY_READ gives no handle at all, not a read-only one.
  if ((access & ~target->granted) != 0) return ERROR_ACCESS_DENIED;
  *result = NewHandle(std::move(target), access);
  return ERROR_SUCCESS;
}

// The rights that REG_OPTION_BACKUP_RESTORE gives: those of the enabled privileges.
REGSAM BackupRestoreAccess() {
  REGSAM access = 0;
  // With neither privilege enabled the result is 0, which RegCreateKeyExW takes as a refusal.
  if (platform::detail::BackupPrivilegeEnabled()) access |= KEY_READ;
  if (platform::detail::RestorePrivilegeEnabled()) access |= KEY_WRITE | DELETE;
  return access;
}

extern "C" LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM desired,
                                   const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
  NoteRealtimeViolation("RegCreateKeyExW");
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto parts = SplitPath(subKey);
  if (!parts) return ERROR_INVALID_PARAMETER;
  return ChangeTree([&](Signals& signals) -> LSTATUS {
    OpenKey base;
    if (LONG status = ResolveFor(key, 0, &base); status != ERROR_SUCCESS) return status;
    // Find how much of the path exists; creating the rest needs the right on the base handle.
    std::shared_ptr<Key> current = base.key;
    // For "A\B\C" where only A exists, the loop stops with `existing` at 1 and `current` at A, so
    // B and C are to be made. If it reaches the end, the call merely opens the last key.
    std::size_t existing = 0;
    while (existing < parts->size()) {
      auto next = FindSubkey(*current, (*parts)[existing]);
      if (next == nullptr) break;
      current = std::move(next);
      ++existing;
    }
    const bool creates = existing < parts->size();
    // Through the privileges the access lists do not count; without them, making a key needs
    // the right on the base handle and on the key it is made below, and opening the last one
    // needs what is asked for.
    const bool privileged = (options & REG_OPTION_BACKUP_RESTORE) != 0;
    // With the backup option the requested rights are ignored, and the handle gets what the
    // enabled privileges give.
    const REGSAM access = privileged ? BackupRestoreAccess() : MapAccess(desired);
    // The backup privilege alone can open an existing key but not make one, since it brings only
    // KEY_READ.
    if (privileged && (access & KEY_WRITE) != KEY_WRITE && creates) return ERROR_ACCESS_DENIED;
    if (privileged && access == 0) return ERROR_ACCESS_DENIED;
    if (!privileged) {
      if (creates && ((base.access & KEY_CREATE_SUB_KEY) == 0 || (current->granted & KEY_CREATE_SUB_KEY) == 0)) {
        return ERROR_ACCESS_DENIED;
      }
      // Checked only for a key that already exists; for a new one the handle gets the rights asked
      // for.
      if (!creates && (access & ~current->granted) != 0) return ERROR_ACCESS_DENIED;
    }
    // All refusals come before this loop, so a call that is denied leaves no partly made path
    // behind.
    for (std::size_t i = existing; i < parts->size(); ++i) {
      auto child = std::make_shared<Key>();
      child->name = WideString((*parts)[i]);
      child->granted = current->granted;
      // A plain pointer, because the parent owns the child through its map; a shared pointer in
      // both directions would keep the two alive for ever.
      child->parent = current.get();
      current->subkeys.emplace(Fold(child->name), child);
      // An insertion shifts the positions that enumeration cursors remember, so they have to be
      // dropped here as well.
      ++current->subkeyChanges;
      NoteChange(current.get(), REG_NOTIFY_CHANGE_NAME, signals);
      current = std::move(child);
    }
    if (disposition != nullptr) *disposition = creates ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(std::move(current), access);
    return ERROR_SUCCESS;
  });
}

extern "C" LSTATUS RegCloseKey(HKEY key) {
  NoteRealtimeViolation("RegCloseKey");
  // The roots are not in the table, so closing them changes nothing and may be repeated. It does
  // not end registrations made through them either.
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  std::shared_ptr<Key> released;  // freed after the lock is dropped
  return ChangeTree([&](Signals& signals) -> LSTATUS {
    RegistryTree& tree = Tree();
    const auto value = reinterpret_cast<std::uintptr_t>(key);
    auto it = tree.handles.find(value);
    if (it == tree.handles.end()) return ERROR_INVALID_HANDLE;
    released = std::move(it->second.key);
    tree.handles.erase(it);
    // Closing the handle ends its registrations, and wakes whoever waits on them.
    auto& watches = released->watches;
    // Other handles may watch the same key; their registrations have a different owner and must
    // survive.
    auto owned = [value](const Watch& watch) { return watch.owner == value; };
    // The events are collected before the removal, because remove_if leaves the elements past its
    // new end with unspecified contents.
    for (const Watch& watch : watches) {
      if (owned(watch)) signals.push_back(watch.event);
    }
    watches.erase(std::remove_if(watches.begin(), watches.end(), owned), watches.end());
    return ERROR_SUCCESS;
  });
}

extern "C" LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD dataSize) {
  NoteRealtimeViolation("RegQueryValueExW");
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
  std::lock_guard guard(Tree().lock);
  OpenKey open;
  if (LONG status = ResolveFor(key, KEY_QUERY_VALUE, &open); status != ERROR_SUCCESS) return status;
  // Points into the tree, so it may be used only while the guard is held.
  const Value* value = FindValue(*open.key, ValueName(valueName));
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  return CopyData(*value, type, data, dataSize);
}

namespace {
// SetValueData asks it as well, so both ways of writing a value share one armed fault.
platform::detail::CreationFault valueWriteFault;  // RegSetValueExW calls made to fail
}  // namespace

namespace platform::testing {
void FailRegistryValueWrite(long nth) { valueWriteFault.Arm(nth); }

bool RestrictRegistryKey(HKEY root, const WCHAR* path, REGSAM granted) {
  auto parts = SplitPath(path);
  if (!parts) return false;
  std::lock_guard guard(Tree().lock);
  OpenKey base;
  if (ResolveFor(root, 0, &base) != ERROR_SUCCESS) return false;
  auto target = Walk(base.key, *parts);
  if (target == nullptr) return false;
  // Handles that are already open keep their rights, and existing subkeys keep their own grants.
  // Keys created below this one from now on copy the new grant.
  target->granted = MapAccess(granted);
  return true;
}
}  // namespace platform::testing

namespace {
// Sets a value whose name has been checked; `store` gives it its bytes.
template <typename Store>
LSTATUS StoreValue(HKEY key, WideStringView name, DWORD type, Store&& store) {
  return ChangeTree([&](Signals& signals) -> LSTATUS {
    OpenKey open;
    if (LONG status = ResolveFor(key, KEY_SET_VALUE, &open); status != ERROR_SUCCESS) return status;
    Key& target = *open.key;
    Value* value = FindValue(target, name);
    // Overwriting reports only a last-set change, even when the bytes are the same; a new value
    // reports a name change too.
    DWORD changes = REG_NOTIFY_CHANGE_LAST_SET;
    if (value == nullptr) {
      value = &AddValue(target, name, type);
      changes |= REG_NOTIFY_CHANGE_NAME;
    }
    value->type = type;
    store(value->data);
    NoteChange(&target, changes, signals);
    return ERROR_SUCCESS;
  });
}
}  // namespace

namespace platform::detail::registry {
LSTATUS SetValueData(HKEY key, WideStringView name, DWORD type, std::vector<BYTE> data) {
  NoteRealtimeViolation("RegSetValueExW");
  if (valueWriteFault.ShouldFail()) return ERROR_ACCESS_DENIED;
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  // Moves the bytes into the tree, so a large value is not copied while the lock is held.
  return StoreValue(key, name, type, [&](std::vector<BYTE>& stored) { stored = std::move(data); });
}
}  // namespace platform::detail::registry

extern "C" LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                                  DWORD dataSize) {
  NoteRealtimeViolation("RegSetValueExW");
  // Asked before the arguments are checked, so even a call with bad arguments reaches the armed
  // fault.
  if (valueWriteFault.ShouldFail()) return ERROR_ACCESS_DENIED;
  if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
  const WideStringView name = ValueName(valueName);
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  // The bytes are stored as given, with no terminator added to strings. A null pointer with size 0
  // stores an empty value.
  return StoreValue(key, name, type, [&](std::vector<BYTE>& stored) { stored.assign(data, data + dataSize); });
}

extern "C" LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  NoteRealtimeViolation("RegDeleteValueW");
  return ChangeTree([&](Signals& signals) -> LSTATUS {
    OpenKey open;
    if (LONG status = ResolveFor(key, KEY_SET_VALUE, &open); status != ERROR_SUCCESS) return status;
    if (!RemoveValue(*open.key, ValueName(valueName))) return ERROR_FILE_NOT_FOUND;
    NoteChange(open.key.get(), REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, signals);
    return ERROR_SUCCESS;
  });
}

extern "C" LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  NoteRealtimeViolation("RegDeleteKeyW");
  // Null is refused, but an empty string is accepted and means the key behind the handle.
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  auto parts = SplitPath(subKey);
  if (!parts) return ERROR_INVALID_PARAMETER;
  return ChangeTree([&](Signals& signals) -> LSTATUS {
    OpenKey base;
    // As on the system, the rights of the handle do not matter: the subkey is opened for deletion.
    if (LONG status = ResolveFor(key, 0, &base); status != ERROR_SUCCESS) return status;
    auto target = Walk(base.key, *parts);
    if (target == nullptr) return ERROR_FILE_NOT_FOUND;
    if (target->parent == nullptr || !target->subkeys.empty()) return ERROR_ACCESS_DENIED;  // a root, or children
    // With an empty path the handle itself is the target, so its own rights decide; otherwise the
    // subkey's grant does.
    const bool allowed = parts->empty() ? (base.access & DELETE) != 0 : (target->granted & DELETE) != 0;
    if (!allowed) return ERROR_ACCESS_DENIED;
    DeleteKey(*target, signals);
    return ERROR_SUCCESS;
  });
}

extern "C" LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  NoteRealtimeViolation("RegDeleteTreeW");
  auto parts = SplitPath(subKey);
  if (!parts) return ERROR_INVALID_PARAMETER;
  return ChangeTree([&](Signals& signals) -> LSTATUS {
    OpenKey base;
    if (LONG status = ResolveFor(key, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &base);
        status != ERROR_SUCCESS) {
      return status;
    }
    if (!parts->empty()) {
      auto target = Walk(base.key, *parts);
      if (target == nullptr) return ERROR_FILE_NOT_FOUND;
      // Only the top of the subtree is checked; the grants of the keys below it are not consulted.
      if ((target->granted & DELETE) == 0) return ERROR_ACCESS_DENIED;
      DeleteKey(*target, signals);
    } else {
      // Everything below the key goes; the key itself stays.
      Key& target = *base.key;
      if (!target.values.empty() && (base.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
      // Worked out before anything is cleared, as the maps are empty afterwards. A key that had
      // neither subkeys nor values notifies nobody.
      DWORD changes = 0;
      if (!target.subkeys.empty()) changes |= REG_NOTIFY_CHANGE_NAME;
      if (!target.values.empty()) changes |= REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
      // The children are marked while the map still owns them; clearing it first could free them
      // before their watches are told.
      for (auto& [folded, child] : target.subkeys) MarkDeleted(*child, signals);
      target.subkeys.clear();
      ++target.subkeyChanges;
      ClearValues(target);
      if (changes != 0) NoteChange(&target, changes, signals);
    }
    return ERROR_SUCCESS;
  });
}

extern "C" LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                 LPWSTR keyClass, LPDWORD classLength, void* lastWriteTime) {
  NoteRealtimeViolation("RegEnumKeyExW");
  if (name == nullptr || nameLength == nullptr || reserved != nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard guard(Tree().lock);
  OpenKey open;
  if (LONG status = ResolveFor(key, KEY_ENUMERATE_SUB_KEYS, &open); status != ERROR_SUCCESS) return status;
  const auto& subkeys = open.key->subkeys;
  if (index >= subkeys.size()) return ERROR_NO_MORE_ITEMS;
  // Listing keys 0, 1, 2 and so on from the start each time would take quadratic time, so the
  // handle remembers its last position. With index 4 remembered, asking for 5 moves one step;
  // asking for 2 starts again from the beginning. The roots have no table entry and always start
  // there.
  auto cursor = subkeys.begin();
  std::size_t from = 0;
  auto handle = Tree().handles.find(reinterpret_cast<std::uintptr_t>(key));
  // The stored iterator may be used only if no subkey was added or removed since; otherwise it may
  // point to an erased entry.
  if (handle != Tree().handles.end() && handle->second.cursorChanges == open.key->subkeyChanges &&
      handle->second.cursorIndex <= index) {
    cursor = handle->second.cursor;
    from = handle->second.cursorIndex;
  }
  cursor = std::next(cursor, static_cast<std::ptrdiff_t>(index - from));
  // Saved before the length check, so a retry with a larger buffer finds the same entry without
  // moving.
  if (handle != Tree().handles.end()) {
    handle->second.cursorChanges = open.key->subkeyChanges;
    handle->second.cursorIndex = index;
    handle->second.cursor = cursor;
  }
  // The name as it was created, not the folded map key. A name of 3 characters needs a length of
  // at least 4; a shorter one is set to 4, and success sets it to 3.
  const WideString& found = cursor->second->name;
  // The length is in characters; on success it excludes the terminator.
  if (*nameLength <= found.size()) {
    *nameLength = static_cast<DWORD>(found.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::copy(found.begin(), found.end(), name);
  name[found.size()] = 0;
  *nameLength = static_cast<DWORD>(found.size());
  // Keys have no class here, and no write time is kept (a FILETIME of zero).
  if (keyClass != nullptr && classLength != nullptr && *classLength > 0) keyClass[0] = 0;
  if (classLength != nullptr) *classLength = 0;
  if (lastWriteTime != nullptr) std::memset(lastWriteTime, 0, 8);
  return ERROR_SUCCESS;
}

extern "C" LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                                 LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  NoteRealtimeViolation("RegEnumValueW");
  if (valueName == nullptr || valueNameLength == nullptr || reserved != nullptr ||
      (data != nullptr && dataSize == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::lock_guard guard(Tree().lock);
  OpenKey open;
  if (LONG status = ResolveFor(key, KEY_QUERY_VALUE, &open); status != ERROR_SUCCESS) return status;
  const auto& values = open.key->values;
  if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& value = values[index];
  // The length must be set again before each call: a 4-character name leaves 4 there on success,
  // which is too small for that same name next time.
  if (*valueNameLength <= value.name.size()) {
    *valueNameLength = static_cast<DWORD>(value.name.size() + 1);
    if (dataSize != nullptr && data == nullptr) *dataSize = static_cast<DWORD>(value.data.size());
    return ERROR_MORE_DATA;
  }
  std::copy(value.name.begin(), value.name.end(), valueName);
  valueName[value.name.size()] = 0;
  *valueNameLength = static_cast<DWORD>(value.name.size());
  // The name has been written by now, so on ERROR_MORE_DATA the caller has the name and the needed
  // data size, but no data.
  return CopyData(value, type, data, dataSize);
}

extern "C" LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event,
                                           BOOL asynchronous) {
  NoteRealtimeViolation("RegNotifyChangeKeyValue");
  filter &= ~REG_NOTIFY_THREAD_AGNOSTIC;
  // At least one known filter bit is required, and an unknown bit refuses the call.
  if ((filter & kNotifyFilters) == 0 || (filter & ~kNotifyFilters) != 0) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<platform::detail::EventObject> signal;
  if (asynchronous != FALSE) {
    if (event == nullptr) return ERROR_INVALID_PARAMETER;
    signal = platform::detail::LookupEvent(event);
    if (signal == nullptr) return ERROR_INVALID_HANDLE;
  } else {
    // A private event for this call; the local pointer keeps it alive through the wait, even after
    // the registration is gone.
    signal = std::make_shared<platform::detail::EventObject>(true, false);
  }
  {
    std::lock_guard guard(Tree().lock);
    OpenKey open;
    if (LONG status = ResolveFor(key, KEY_NOTIFY, &open); status != ERROR_SUCCESS) return status;
    // The handle's number is the owner, by which RegCloseKey later finds the registration.
    open.key->watches.push_back(Watch{reinterpret_cast<std::uintptr_t>(key), filter, watchSubtree != FALSE, signal});
  }
  // Waits with the lock released; while it was held, no other thread could make the change or
  // close the handle that ends the wait.
  if (asynchronous == FALSE) platform::detail::WaitForObject(*signal, INFINITE);
  return ERROR_SUCCESS;
}
