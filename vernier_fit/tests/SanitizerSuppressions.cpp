// ThreadSanitizer reads these when the tests run under it. libstdc++ is not built with the
// sanitizer, so the atomic reference count of a thrown exception (shared through
// std::exception_ptr by the task that failed and the thread that waits for it) is invisible to
// it: the last release, on whichever thread drops it, looks like a race with the waiter's read.
extern "C" const char* __tsan_default_suppressions() {
    return "race:std::__exception_ptr::exception_ptr::_M_release\n"
           "race:std::runtime_error::~runtime_error\n";
}
