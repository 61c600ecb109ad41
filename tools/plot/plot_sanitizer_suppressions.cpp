// The font library that the plotting library's cairo devices draw text with (through Pango)
// keeps its font patterns for the life of the process, frees nothing at exit, and synchronises
// its font loading thread (started by Pango through GLib) with atomics that the sanitizers do
// not see, since those libraries are not built with them. Reports from inside them are not ours:
// under AddressSanitizer their process-life caches are not reported as leaks, under
// ThreadSanitizer their internal accesses not as races. Anything else is still reported.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVOK_LEAK_CHECKED 1
#endif
#if __has_feature(thread_sanitizer)
#define TARVOK_RACE_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARVOK_LEAK_CHECKED 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TARVOK_RACE_CHECKED 1
#endif

#ifdef TARVOK_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Without the count of suppressed reports on stderr, which the tool keeps for its own messages.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

#ifdef TARVOK_RACE_CHECKED
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libfontconfig.so\nrace:libfontconfig.so\nrace:libpangoft2-1.0.so\n";
}
#endif
