// Task memory, and the property values that own task memory.
#include <cstdlib>

#include "platform/com.h"
#include "realtime_watch.h"

extern "C" void* CoTaskMemAlloc(SIZE_T size) {
  platform::detail::NoteRealtimeViolation("CoTaskMemAlloc");
  // A zero-byte request still yields a distinct block that CoTaskMemFree accepts.
  return std::malloc(size == 0 ? 1 : size);
}

extern "C" void CoTaskMemFree(void* block) {
  platform::detail::NoteRealtimeViolation("CoTaskMemFree");
  std::free(block);
}

extern "C" HRESULT PropVariantClear(PROPVARIANT* value) {
  if (value == nullptr) return E_POINTER;
  switch (value->vt) {
    case VT_EMPTY:
    case VT_UI1:
    case VT_UI4:
      break;
    case VT_LPWSTR:
      CoTaskMemFree(value->pwszVal);
      break;
    case VT_VECTOR | VT_UI1:
      CoTaskMemFree(value->caub.pElems);
      break;
    case VT_BLOB:
      CoTaskMemFree(value->blob.pBlobData);
      break;
    default:
      // A type this layer never produces: its ownership is unknown, so it is left alone.
      return E_INVALIDARG;
  }
  PropVariantInit(value);
  return S_OK;
}
