// Keeps C++ exceptions from crossing a COM or audio-engine interface: an allocation failure is
// reported as E_OUTOFMEMORY, anything else as E_FAIL.
#pragma once

#include <new>

#include "platform/win32.h"

template <typename Body>
HRESULT GuardedCall(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}
