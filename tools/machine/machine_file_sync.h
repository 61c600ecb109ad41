// Keeps the settings of a running machine in step with its machine file (tarvok live).
//
// The effect learns of a change the way it does on Windows: a value is written into a key it
// watches, and its own watcher threads pick it up and cross-fade. So an edited file is not loaded
// over the running registry (that would rewrite every value, and every rewrite wakes a watcher);
// it is imported beside it, below a scratch key, and only the values that differ are written into
// the running keys. A file that does not parse changes nothing.
//
// What is kept in step: the effect's own keys (settings and presets) and the render endpoints'
// keys. Values that the file no longer has are deleted there; keys that it no longer has are left
// alone (an endpoint that vanishes from a file has not been unplugged). Registration entries are
// not touched: the tool registers the module it loaded, wherever the file says it was.
//
// Threading: one control thread; never the real-time thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvok {

class MachineFileSync {
 public:
  // Remembers the file as it is now (the running registry was loaded from it).
  explicit MachineFileSync(std::string path);

  struct Outcome {
    bool imported = false;             // the file changed and its values were applied
    std::string error;                 // the file changed but could not be read or parsed
    std::vector<std::string> written;  // "NAME=VALUE" or "NAME deleted", per value written
  };

  // Looks at the file; a change is taken once the file has stayed the same for `quiet` (an
  // editor may write it in several steps). Nothing happens while it keeps changing.
  Outcome Poll(std::chrono::steady_clock::time_point now);

  std::chrono::milliseconds quiet{150};  // how long a change must rest before it is taken

 private:
  std::string path;                               // the machine file
  std::string applied;                            // content last applied (or loaded at start)
  std::string pending;                            // content seen changed, not applied yet
  std::chrono::steady_clock::time_point seenAt{};  // when `pending` was last seen to change
  bool havePending = false;                       // `pending` holds a change
};

// Applies the registry-file text `bytes` to the running registry as described above; returns the
// values written. Throws Failure (with the line) when the text does not parse.
std::vector<std::string> SyncMachineText(const std::string& bytes);

}  // namespace tarvok
