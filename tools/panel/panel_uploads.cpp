/*
 * Makes a randomly named folder under the system's temporary directory, stores uploads there under
 * names reduced to plain characters, and deletes the folder on destruction. Place, PathFor and
 * Clean all work on the folder's path as text, so its trailing separator matters to each of them.
 */
#include "tools/panel/panel_uploads.h"

#include <filesystem>
#include <fstream>

#include "tools/base/tool_error.h"
#include "tools/panel/panel_token.h"

namespace tarvok {

UploadFolder::UploadFolder() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) throw Failure("panel: no folder for temporary files: " + error.message());
  // A name nobody can guess; create_directory fails rather than reuse an existing one.
  const std::filesystem::path made = base / ("tarvok-panel-" + RandomToken());
  // An existing directory makes this return false without setting an error, so both results are
  // tested.
  if (!std::filesystem::create_directory(made, error) || error) {
    throw Failure("panel: cannot make a folder for the upload in " + base.string() + (error ? ": " + error.message() : ""));
  }
  std::filesystem::permissions(made, std::filesystem::perms::owner_all, error);
  // Joining an empty path adds the separator, so folder + name is a valid path and Clean leaves
  // the bare file name.
  folder = (made / "").string();
}

UploadFolder::~UploadFolder() {
  std::error_code error;
  // With an error_code a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(folder, error);
}

std::string UploadFolder::PathFor(const std::string& name) const { return folder + name; }

std::string UploadFolder::Place(const PanelUpload& upload) {
  std::string name = std::filesystem::path(upload.filename).filename().string();
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    if (!plain) c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "upload";
  // Two uploads of one name get distinct files.
  std::string path = folder + name;
  // A second room.wav is stored as 2-room.wav, a third as 3-room.wav.
  for (int n = 2; std::filesystem::exists(path); ++n) path = folder + std::to_string(n) + "-" + name;
  std::ofstream out(path, std::ios::binary);
  out.write(upload.content.data(), static_cast<std::streamsize>(upload.content.size()));
  out.close();
  // Tested after close, so that a write error that shows only on flushing is caught too.
  if (!out) throw Failure("panel: cannot store the upload " + name + " for reading");
  return path;
}

std::string UploadFolder::Clean(const std::string& message) const {
  std::string cleaned = message;
  for (size_t at = cleaned.find(folder); at != std::string::npos; at = cleaned.find(folder, at)) {
    cleaned.erase(at, folder.size());
  }
  return cleaned;
}

}  // namespace tarvok
