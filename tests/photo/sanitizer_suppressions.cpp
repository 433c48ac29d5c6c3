// Suppressions the leak checker reads at start-up, for libraries it cannot see into.
// Without a sanitizer this function is never called.

// libx265 keeps an allocation past its encoder's close; only the HEIC test fixture
// encodes with it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
