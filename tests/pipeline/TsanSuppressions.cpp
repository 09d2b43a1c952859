// Host-node loggers write through spdlog's worker thread. spdlog is a prebuilt library without
// ThreadSanitizer instrumentation, so the reference counts that order the worker's last use of
// a logger before its destruction are invisible to the sanitizer; its reports about them are
// suppressed here. Used only when the tests are built with -fsanitize=thread.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libspdlog.so\n";
}
