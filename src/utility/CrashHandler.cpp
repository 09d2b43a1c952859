/*
 * Holds a single backward-cpp SignalHandling object; a repeated install builds the new one before
 * the old one is destroyed.
 */
#include "utility/CrashHandler.hpp"

#define BACKWARD_HAS_DW 1
#include <backward.hpp>

#include <memory>

namespace tavk::detail {
namespace {
std::unique_ptr<backward::SignalHandling> crashHandler;
}

void installCrashHandler() {
    auto next = std::make_unique<backward::SignalHandling>();
    crashHandler = std::move(next);
}

bool crashHandlerInstalled() {
    return crashHandler != nullptr;
}

}  // namespace tavk::detail
