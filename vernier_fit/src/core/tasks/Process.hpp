#pragma once

#include "core/InternalApi.hpp"

#include "core/tasks/Task.hpp"
#include "vrnf/Result.hpp"

namespace vrnf {

class Utils;

/// Base of every computation of the library: a process is made by the process factory, its
/// run() coroutine is started once, and its owner reads `status` and its results afterwards.
class VRNF_INTERNAL_API Process {
public:
    Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    virtual ~Process();

    /// The process's work as a lazily started Task.
    virtual Task run() = 0;

    /// Runs run() on the global scheduler and blocks until it is done; rethrows its exception.
    void runAndWait();

    /// The library's one global Utils instance.
    Utils* utils;
    /// The outcome, set by the process's coroutine.
    Result<void> status;
};

}  // namespace vrnf
