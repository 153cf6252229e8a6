// Findings inside third-party encoders that the tests open for real, which the sanitizers cannot
// see into; read by the sanitizer runtimes when the tests are built with them, unused otherwise.

// libx265 keeps a few buffers of every encoder it opened until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}

// SVT-AV1 and libx265 synchronise their worker threads in code built without the thread
// sanitizer (x265 hands the buffers it allocates on the encoding thread to its pool's threads).
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libSvtAv1Enc.so\n"
           "called_from_lib:libx265.so\n";
}
