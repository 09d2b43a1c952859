/*
 * Ties a process to the global Utils and lets a caller block on run().
 */
#include "core/tasks/Process.hpp"

#include "core/math/Utils.hpp"

namespace vrnf {

Process::Process() : utils(&globalUtils()) {}

Process::~Process() = default;

void Process::runAndWait() {
    Task task = run();
    task.wait();
}

}  // namespace vrnf
