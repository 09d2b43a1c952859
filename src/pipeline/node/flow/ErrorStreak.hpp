#pragma once

#include "utility/InternalApi.hpp"
// One error line per run of failing messages: a host loop drops a bad message and goes on, and
// a stream of equally bad messages must not flood the log.

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace tavk::impl {

class TAVK_INTERNAL_API ErrorStreak {
public:
    /// Logs at error unless the same text was the last failure since the last success.
    void fail(spdlog::logger* logger, const std::string& text) {
        if (!failing || text != last) {
            if (logger) logger->error("{}", text);
        }
        failing = true;
        last = text;
    }
    void fail(const std::shared_ptr<spdlog::logger>& logger, const std::string& text) { fail(logger.get(), text); }
    void succeed() { failing = false; }

private:
    bool failing = false;
    std::string last;
};

}  // namespace tavk::impl
