#pragma once
// A log sink that keeps the formatted lines itself, in a string read under the sink's own lock
// (the one every write holds). Owning the text matters: a logger's pool thread may write a late
// line after the test object that reads the text is gone.

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>

namespace testsupport {

class TextSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return collected;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        collected.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        collected.append(formatted.data(), formatted.size());
    }
    void flush_() override {}

private:
    std::string collected;
};

}  // namespace testsupport
