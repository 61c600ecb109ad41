// The text of a machine file after a change, made from the file as its user wrote it.
//
// A machine file is the user's: they edit it by hand, comment it, keep it in the encoding the
// system's registry editor wrote. So a command that changed the registry does not write a new
// export over it; the file's own lines are changed where the two differ:
//   - a changed value's lines are replaced where they stand (its last setting, if it is set twice);
//   - a new value goes after the last entry of its key's last section, a new key at the end;
//   - the lines of a deleted value, and the sections of a deleted key and the keys below it,
//     are removed.
// Comments, blank lines, the order of keys and values, the line ends and the encoding (UTF-16LE
// with a byte-order mark, or UTF-8 with or without one) stay. The result is read back and
// compared with the registry before it is used: when it would not give the registry exactly
// (or the file is in the old REGEDIT4 format, whose text values are 8-bit), the whole export is
// written instead, in the file's encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvok {

// Patching holds both texts as lines several times over: a file beyond what anyone edits by hand
// (a hostile preset of 100 MB is a 320 MB file) is written whole instead, in its encoding.
inline constexpr size_t kLargestPatchedBytes = size_t{32} << 20;

// `original` is the machine file's bytes as they were read; `exported` the whole registry as
// ExportText gives it now. Returns the bytes to write.
std::string PatchedMachineText(const std::string& original, std::string exported);

// The encoding of a machine file, told by its first bytes, for writing a whole export in it.
enum class MachineTextEncoding { kUtf8, kUtf8WithMark, kUtf16 };
MachineTextEncoding EncodingOf(std::string_view start);
// A piece of an export (UTF-8 of whole lines) in `encoding`; the first piece carries the mark.
std::string EncodedPiece(std::string_view exported, MachineTextEncoding encoding, bool first);

}  // namespace tarvok
