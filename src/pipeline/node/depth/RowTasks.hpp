#pragma once
// Worker threads kept from call to call that run one call's row tasks at once, each task on a
// worker of its own: what an asynchronous task per chunk on a new thread did, without starting
// and ending threads for every frame (on a busy machine that cost more than the rows).

#include <cstddef>
#include <functional>
#include <memory>

#include "utility/InternalApi.hpp"

namespace tavk::node {

class TAVK_INTERNAL_API RowTasks {
public:
    RowTasks();
    ~RowTasks();
    RowTasks(const RowTasks&) = delete;
    RowTasks& operator=(const RowTasks&) = delete;

    /// Runs task(k) for k = 0 .. count-1, all at once on `count` workers (started on first need),
    /// and returns when every one has ended; then rethrows the first exception in order of k.
    /// Calls from several threads take turns.
    void run(std::size_t count, const std::function<void(std::size_t)>& task);

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace tavk::node
