// Leaks inside third-party encoders that the tests open for real; read by LeakSanitizer when the
// tests are built with it, unused otherwise.

extern "C" const char* __lsan_default_suppressions() {
    // libx265 keeps a few buffers of every encoder it opened until the process ends.
    return "leak:libx265.so\n";
}
