// The COM object root of the effect: its interlocked reference count and, in the aggregated form,
// the controlling outer object that its interfaces' IUnknown operations go to.
#pragma once

#include "platform/com.h"

class ComObjectRoot {
 public:
  ComObjectRoot(const ComObjectRoot&) = delete;
  ComObjectRoot& operator=(const ComObjectRoot&) = delete;

 protected:
  explicit ComObjectRoot(IUnknown* outer) : outerUnknown(outer) {}
  ~ComObjectRoot() = default;

  // The new count.
  LONG InternalAddRef() { return InterlockedIncrement(&referenceCount); }
  LONG InternalRelease() { return InterlockedDecrement(&referenceCount); }

  volatile LONG referenceCount = 0;  // references to the object's own (non-delegating) identity
  IUnknown* outerUnknown;            // controlling object when aggregated (not counted), else null
};
