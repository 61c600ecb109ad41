// The process-wide registry tree: roots, names, change notifications, and Reset.
#include "registry_tree.h"

#include <algorithm>

namespace platform::detail::registry {

std::u16string Fold(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return folded;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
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
    t->localMachine->name = u"HKEY_LOCAL_MACHINE";
    t->classesRoot = std::make_shared<Key>();
    t->classesRoot->name = u"HKEY_CLASSES_ROOT";
    return t;
  }();
  return *tree;
}

std::u16string_view RootName(const Key* key) {
  RegistryTree& tree = Tree();
  if (key == tree.localMachine.get()) return u"HKEY_LOCAL_MACHINE";
  if (key == tree.classesRoot.get()) return u"HKEY_CLASSES_ROOT";
  return {};
}

std::shared_ptr<Key> RootByName(std::u16string_view name) {
  RegistryTree& tree = Tree();
  if (SameName(name, u"HKEY_LOCAL_MACHINE") || SameName(name, u"HKLM")) return tree.localMachine;
  if (SameName(name, u"HKEY_CLASSES_ROOT") || SameName(name, u"HKCR")) return tree.classesRoot;
  return nullptr;
}

Value* FindValue(Key& key, std::u16string_view name) {
  for (Value& value : key.values) {
    if (SameName(value.name, name)) return &value;
  }
  return nullptr;
}

std::shared_ptr<Key> FindSubkey(Key& key, std::u16string_view name) {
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

void MarkDeleted(Key& key, Signals& signals) {
  for (auto& [folded, child] : key.subkeys) MarkDeleted(*child, signals);
  key.subkeys.clear();
  key.values.clear();
  key.deleted = true;
  key.parent = nullptr;
  // A waiter on a deleted key is woken; its next registration fails with ERROR_KEY_DELETED.
  for (const Watch& watch : key.watches) signals.push_back(watch.event);
  key.watches.clear();
}

}  // namespace platform::detail::registry

namespace platform::registry {

void Reset() {
  using namespace platform::detail::registry;
  RegistryTree& tree = Tree();
  Signals signals;
  {
    std::lock_guard guard(tree.lock);
    for (Key* root : {tree.localMachine.get(), tree.classesRoot.get()}) {
      for (auto& [folded, child] : root->subkeys) MarkDeleted(*child, signals);
      root->subkeys.clear();
      root->values.clear();
      for (const Watch& watch : root->watches) signals.push_back(watch.event);
      root->watches.clear();
    }
  }
  SetAll(signals);
}

}  // namespace platform::registry
