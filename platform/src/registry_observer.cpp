// Test and tool hook: how many change notifications a value write would fire on a key.
#include <string_view>

#include "platform/testing.h"
#include "registry_tree.h"

namespace platform::testing {

// Descends from one of two roots along the path, then climbs the parent links counting matching
// registrations. The tree lock is held throughout and nothing fires or is removed. An unknown root
// or missing key gives 0.
long ArmedValueNotifications(HKEY root, const WCHAR* path) {
  using namespace platform::detail::registry;
  RegistryTree& tree = Tree();
  std::lock_guard guard(tree.lock);
  Key* key = root == HKEY_LOCAL_MACHINE ? tree.localMachine.get()
             : root == HKEY_CLASSES_ROOT ? tree.classesRoot.get()
                                         : nullptr;
  WideStringView rest = path != nullptr ? path : WIDE("");
  while (key != nullptr && !rest.empty()) {
    const std::size_t separator = rest.find(WIDE('\\'));
    const WideStringView name = rest.substr(0, separator);
    rest = separator == WideStringView::npos ? WideStringView() : rest.substr(separator + 1);
    // Empty components are skipped, so doubled, leading or trailing separators do not matter, and
    // an empty path means the root itself.
    if (name.empty()) continue;
    key = FindSubkey(*key, name).get();
  }
  if (key == nullptr) return 0;
  long armed = 0;
  bool atKey = true;
  for (const Key* k = key; k != nullptr; k = k->parent) {
    for (const Watch& watch : k->watches) {
      // Above the starting key only subtree registrations count, the rule NoteChange applies.
      if ((watch.filter & REG_NOTIFY_CHANGE_LAST_SET) != 0 && (atKey || watch.subtree)) ++armed;
    }
    atKey = false;
  }
  return armed;
}

}  // namespace platform::testing
