#include "apo/host/type_library.h"

#include "apo/host/registration_properties.h"
#include "platform/audio_engine.h"
#include "platform/mmdevice.h"

namespace {

const platform::TypeLibraryInterface kInterfaces[] = {
    {IID_IAudioProcessingObject, u"IAudioProcessingObject"},
    {IID_IAudioProcessingObjectRT, u"IAudioProcessingObjectRT"},
    {IID_IAudioProcessingObjectConfiguration, u"IAudioProcessingObjectConfiguration"},
    {IID_IMMNotificationClient, u"IMMNotificationClient"},
    {IID_IAudioSystemEffects, u"IAudioSystemEffects"},
};

// The folder part of a path, without the final separator.
std::u16string FolderOf(const std::u16string& path) {
  const std::size_t separator = path.find_last_of(u"/\\");
  return separator == std::u16string::npos ? std::u16string() : path.substr(0, separator);
}

}  // namespace

platform::TypeLibraryDescription ModuleTypeLibrary(const std::u16string& modulePath) {
  platform::TypeLibraryDescription library;
  library.libid = LIBID_TARVOKQXAPODlllib;
  library.majorVersion = 1;
  library.minorVersion = 0;
  library.name = u"TARVOKQXAPODlllib";
  library.path = modulePath;
  library.helpDirectory = FolderOf(modulePath);
  library.interfaces = kInterfaces;
  library.interfaceCount = sizeof(kInterfaces) / sizeof(kInterfaces[0]);
  return library;
}
