// Uploaded files handed to the commands' own readers: each is written under its own name into a
// private folder (mode 0700 where the system has modes) that is removed with everything in it
// when the request ends, so the files are checked exactly as the commands check files on disk,
// and messages name the file as the user chose it.
#pragma once

#include <string>

#include "tools/base/tool_error.h"
#include "tools/panel/panel_server.h"

namespace tarvok {

class UploadFolder {
 public:
  UploadFolder();  // throws Failure
  ~UploadFolder();
  UploadFolder(const UploadFolder&) = delete;
  UploadFolder& operator=(const UploadFolder&) = delete;

  // Writes the upload and returns its path. The name keeps only the upload's last path
  // component, made of letters, digits, '.', '-' and '_' (others become '_').
  std::string Place(const PanelUpload& upload);
  // A path for a file the request writes itself (a download being made).
  std::string PathFor(const std::string& name) const;
  // `message` with the folder's path taken out of it.
  std::string Clean(const std::string& message) const;

 private:
  std::string folder;  // with a trailing separator
};

// Runs `work`, rethrowing its UsageError or Failure with the upload folder's path taken out.
template <typename Work>
auto WithUploads(UploadFolder& folder, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const UsageError& error) {
    throw UsageError(folder.Clean(error.what()));
  } catch (const Failure& error) {
    throw Failure(folder.Clean(error.what()));
  }
}

}  // namespace tarvok
