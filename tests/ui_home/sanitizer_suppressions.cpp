// Suppressions ThreadSanitizer reads at start-up, for libraries it cannot see
// into. Without the sanitizer this function is never called.

// Pango matches fonts on threads of its own (FcInit, FcFontSetMatch) and hands
// the results over with GLib's futex-based locks, which ThreadSanitizer does
// not see: every text layout would be reported as racing with them.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libglib-2.0.so\n";
}
