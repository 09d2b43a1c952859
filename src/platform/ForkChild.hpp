#pragma once

#include <mutex>
#include <new>

// What this library's fork handlers may do. In the child of a process with threads they run
// before anything else, with every lock as the other threads left it at the fork, the memory
// allocator's among them where the allocator keeps none of its own across fork (the sanitizers'
// do not): a handler that allocates can wait there for good. So a handler only stores to memory
// it already owns, and leaves the rest to the child's first use.
namespace tavk::platform {

/// Makes `mutex` a new, unlocked mutex in place, whichever thread held it at the fork.
inline void renewMutexInForkChild(std::mutex& mutex) noexcept {
    ::new (static_cast<void*>(&mutex)) std::mutex;
}

}  // namespace tavk::platform
