#include "tools/base/stack_limit.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace tarvok {

std::string StackLimitProblem() {
#if defined(_WIN32)
  return {};  // the program's header fixes the main thread's stack (its default is 2 MB)
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kNeededStackBytes) {
    return {};
  }
  return "the stack size limit is " + std::to_string(limit.rlim_cur / 1024) + " KB (ulimit -s), and the effect plans "
         "its FFTW transforms on this thread, which needs at least " + std::to_string(kNeededStackBytes / 1024) +
         " KB: raise the limit (ulimit -s 8192 is the usual) and run again";
#endif
}

}  // namespace tarvok
