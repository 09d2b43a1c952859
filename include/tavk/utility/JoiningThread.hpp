#pragma once

#include "tavk/utility/Export.hpp"

#include <thread>
#include <utility>

namespace tavk {

/// A std::thread that is joined when replaced or destroyed. Destroyed on its own thread (the
/// last owner of a node released inside that node's thread), it detaches instead of failing.
class TAVK_API JoiningThread {
public:
    JoiningThread() = default;
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;
    /// Joins (or, on its own thread, detaches) the current thread, then takes `other` over.
    JoiningThread& operator=(std::thread&& other) {
        release();
        thread = std::move(other);
        return *this;
    }
    ~JoiningThread() { release(); }

    /// As std::thread::joinable.
    bool joinable() const { return thread.joinable(); }
    /// As std::thread::join.
    void join() { thread.join(); }
    /// As std::thread::get_id.
    std::thread::id get_id() const { return thread.get_id(); }
    /// As std::thread::native_handle.
    std::thread::native_handle_type native_handle() { return thread.native_handle(); }

private:
    void release() {
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }

    std::thread thread;
};

}  // namespace tavk
