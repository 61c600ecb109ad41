// The process-wide registry tree: roots, names, change notifications, and Reset.
#include "registry_tree.h"

#include <algorithm>

namespace platform::detail::registry {

WideString Fold(WideStringView name) {
  WideString folded(name);
  for (WCHAR& c : folded) {
    if (c >= WIDE('a') && c <= WIDE('z')) c = static_cast<WCHAR>(c - WIDE('a') + WIDE('A'));
  }
  return folded;
}

bool SameName(WideStringView a, WideStringView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    WCHAR x = a[i], y = b[i];
    if (x >= WIDE('a') && x <= WIDE('z')) x = static_cast<WCHAR>(x - WIDE('a') + WIDE('A'));
    if (y >= WIDE('a') && y <= WIDE('z')) y = static_cast<WCHAR>(y - WIDE('a') + WIDE('A'));
    if (x != y) return false;
  }
  return true;
}

void SetAll(const Signals& signals) {
  for (const auto& event : signals) event->Set();
}

RegistryTree& Tree() {
  // Never destroyed: threads may still close keys while the process exits.
  static RegistryTree* tree = [] {
    auto* t = new RegistryTree;
    t->localMachine = std::make_shared<Key>();
    t->localMachine->name = WIDE("HKEY_LOCAL_MACHINE");
    t->classesRoot = std::make_shared<Key>();
    t->classesRoot->name = WIDE("HKEY_CLASSES_ROOT");
    return t;
  }();
  return *tree;
}

WideStringView RootName(const Key* key) {
  RegistryTree& tree = Tree();
  if (key == tree.localMachine.get()) return WIDE("HKEY_LOCAL_MACHINE");
  if (key == tree.classesRoot.get()) return WIDE("HKEY_CLASSES_ROOT");
  return {};
}

std::shared_ptr<Key> RootByName(WideStringView name) {
  RegistryTree& tree = Tree();
  if (SameName(name, WIDE("HKEY_LOCAL_MACHINE")) || SameName(name, WIDE("HKLM"))) return tree.localMachine;
  if (SameName(name, WIDE("HKEY_CLASSES_ROOT")) || SameName(name, WIDE("HKCR"))) return tree.classesRoot;
  return nullptr;
}

// Values are found through an index by folded name, so that a key with very many values costs
// the same per value as a small one.
Value* FindValue(Key& key, WideStringView name) {
  auto it = key.valueIndex.find(Fold(name));
  return it == key.valueIndex.end() ? nullptr : &key.values[it->second];
}

Value& AddValue(Key& key, WideStringView name, DWORD type) {
  key.valueIndex.emplace(Fold(name), key.values.size());
  key.values.push_back(Value{WideString(name), type, {}});
  return key.values.back();
}

bool RemoveValue(Key& key, WideStringView name) {
  auto it = key.valueIndex.find(Fold(name));
  if (it == key.valueIndex.end()) return false;
  const std::size_t position = it->second;
  key.valueIndex.erase(it);
  key.values.erase(key.values.begin() + static_cast<std::ptrdiff_t>(position));
  // Enumeration keeps creation order, so the values after it move up one place.
  for (std::size_t i = position; i < key.values.size(); ++i) key.valueIndex[Fold(key.values[i].name)] = i;
  return true;
}

void ClearValues(Key& key) {
  key.values.clear();
  key.valueIndex.clear();
}

std::shared_ptr<Key> FindSubkey(Key& key, WideStringView name) {
  auto it = key.subkeys.find(Fold(name));
  return it == key.subkeys.end() ? nullptr : it->second;
}

namespace {

// Moves the registrations of `key` that match into `signals`; `ownOnly` false means only
// subtree registrations match (the change happened below the key).
void Fire(Key& key, DWORD changes, bool atKey, Signals& signals) {
  auto fires = [&](const Watch& watch) { return (watch.filter & changes) != 0 && (atKey || watch.subtree); };
  for (const Watch& watch : key.watches) {
    if (fires(watch)) signals.push_back(watch.event);
  }
  key.watches.erase(std::remove_if(key.watches.begin(), key.watches.end(), fires), key.watches.end());
}

}  // namespace

void NoteChange(Key* key, DWORD changes, Signals& signals) {
  bool atKey = true;
  for (Key* k = key; k != nullptr; k = k->parent) {
    Fire(*k, changes, atKey, signals);
    atKey = false;
  }
}

// Walks with a work list, not recursion: a tree may be any number of levels deep. Each key's
// children are moved out before it is cleared, so no destructor below recurses either.
void MarkDeleted(Key& top, Signals& signals) {
  std::vector<std::shared_ptr<Key>> pending;
  auto mark = [&](Key& key) {
    for (auto& [folded, child] : key.subkeys) pending.push_back(std::move(child));
    key.subkeys.clear();
    ++key.subkeyChanges;
    ClearValues(key);
    key.deleted = true;
    key.parent = nullptr;
    // A waiter on a deleted key is woken; its next registration fails with ERROR_KEY_DELETED.
    for (const Watch& watch : key.watches) signals.push_back(watch.event);
    key.watches.clear();
  };
  mark(top);
  while (!pending.empty()) {
    std::shared_ptr<Key> key = std::move(pending.back());
    pending.pop_back();
    mark(*key);
  }
}

}  // namespace platform::detail::registry

namespace platform::registry {

void SetOwnedKeys(std::span<const OwnedKey>) {}

void Reset() {
  using namespace platform::detail::registry;
  RegistryTree& tree = Tree();
  Signals signals;
  {
    std::lock_guard guard(tree.lock);
    for (Key* root : {tree.localMachine.get(), tree.classesRoot.get()}) {
      for (auto& [folded, child] : root->subkeys) MarkDeleted(*child, signals);
      root->subkeys.clear();
      ++root->subkeyChanges;
      ClearValues(*root);
      for (const Watch& watch : root->watches) signals.push_back(watch.event);
      root->watches.clear();
    }
  }
  SetAll(signals);
}

}  // namespace platform::registry
