// Fontconfig links the parts of its patterns by relative offsets rather than
// pointers, so LeakSanitizer cannot follow them from the font map Pango keeps
// for the life of the process, and reports fontconfig's caches as leaked at
// exit. Only allocations made inside fontconfig are passed over.

#if defined(__SANITIZE_ADDRESS__)
#define QUILLORA_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLORA_LEAK_CHECKED 1
#endif
#endif

#ifdef QUILLORA_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif
