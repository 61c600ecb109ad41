// Under AddressSanitizer: the font library that the plotting library's cairo devices draw text
// with (through Pango) keeps its font patterns for the life of the process and frees nothing at
// exit. LeakSanitizer would report those caches on every picture; this tells it they are not ours.
// Leaks anywhere else are still reported.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVOK_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARVOK_LEAK_CHECKED 1
#endif

#ifdef TARVOK_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Without the count of suppressed reports on stderr, which the tool keeps for its own messages.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
