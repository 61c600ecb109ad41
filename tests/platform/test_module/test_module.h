// The classes of the small in-process server that the activation tests load.
#pragma once

#include "platform/com.h"

namespace test_module {

// Served by the module.
inline constexpr CLSID kServedClass = {0x5C1B7A40, 0x2E0D, 0x4F7B, {0x9A, 0x61, 0x3D, 0x55, 0x0E, 0x8C, 0x21, 0x07}};
// Registered for the module by the tests, but not served by it.
inline constexpr CLSID kUnservedClass = {0x5C1B7A41, 0x2E0D, 0x4F7B, {0x9A, 0x61, 0x3D, 0x55, 0x0E, 0x8C, 0x21, 0x07}};
inline constexpr IID kIdentityIid = {0x5C1B7A42, 0x2E0D, 0x4F7B, {0x9A, 0x61, 0x3D, 0x55, 0x0E, 0x8C, 0x21, 0x07}};

// The object's one interface: who made it.
struct IIdentity : IUnknown {
  // 1 for the first object the module made since it was loaded, 2 for the next, ...
  virtual LONG STDMETHODCALLTYPE SerialNumber() = 0;
  // Address of a variable inside the module, to tell which module made the object.
  virtual const void* STDMETHODCALLTYPE ModuleMarker() = 0;

 protected:
  ~IIdentity() = default;
};

}  // namespace test_module
