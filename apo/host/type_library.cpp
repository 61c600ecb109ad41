/*
 * Builds the description used to register the module's type library, combining fixed identifiers
 * and an interface table with the path supplied by the caller.
 */
#include "apo/host/type_library.h"

#include "apo/host/registration_properties.h"
#include "platform/audio_engine.h"
#include "platform/mmdevice.h"

namespace {

const platform::TypeLibraryInterface kInterfaces[] = {
    {IID_IAudioProcessingObject, WIDE("IAudioProcessingObject")},
    {IID_IAudioProcessingObjectRT, WIDE("IAudioProcessingObjectRT")},
    {IID_IAudioProcessingObjectConfiguration, WIDE("IAudioProcessingObjectConfiguration")},
    {IID_IMMNotificationClient, WIDE("IMMNotificationClient")},
    {IID_IAudioSystemEffects, WIDE("IAudioSystemEffects")},
};

// The folder part of a path, without the final separator.
WideString FolderOf(const WideString& path) {
  // Either slash counts, and the last one wins: "C:\fx\a.dll" gives "C:\fx". A bare file name
  // gives an empty folder.
  const std::size_t separator = path.find_last_of(WIDE("/\\"));
  return separator == WideString::npos ? WideString() : path.substr(0, separator);
}

}  // namespace

platform::TypeLibraryDescription ModuleTypeLibrary(const WideString& modulePath) {
  platform::TypeLibraryDescription library;
  library.libid = LIBID_TARVOKQXAPODlllib;
  library.majorVersion = 1;
  library.minorVersion = 0;
  library.name = WIDE("TARVOKQXAPODlllib");
  library.path = modulePath;
  library.helpDirectory = FolderOf(modulePath);
  // The table has static storage, so the returned description can go on referring to it.
  library.interfaces = kInterfaces;
  // Derived from the array, so a row added there is counted automatically.
  library.interfaceCount = sizeof(kInterfaces) / sizeof(kInterfaces[0]);
  return library;
}
