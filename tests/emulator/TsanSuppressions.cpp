// OpenCV runs cvtColor and PSNR on oneTBB's worker threads; oneTBB is a prebuilt library
// without ThreadSanitizer instrumentation, so the synchronisation between its workers is
// invisible to the sanitizer. spdlog's worker likewise (see the pipeline tests). Used only when
// the tests are built with -fsanitize=thread.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libtbb.so\nrace:libspdlog.so\n";
}
