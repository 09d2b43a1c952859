/*
 * Sets and reads the calling thread's own name through pthreads.
 */
#include "tavk/platform/ThreadName.hpp"

#include <pthread.h>

namespace tavk::platform {

namespace {
constexpr std::size_t MAX_NAME = 15;  // the kernel's limit, without the terminator
}

void setThreadName(const std::string& name) {
    // pthread_setname_np rejects a longer name instead of shortening it, so it is cut first.
    pthread_setname_np(pthread_self(), name.substr(0, MAX_NAME).c_str());
}

std::string getThreadName() {
    char buffer[MAX_NAME + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof(buffer)) != 0) return {};
    return buffer;
}

}  // namespace tavk::platform
