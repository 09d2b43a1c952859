// Plants one unsynchronised write in code of ours that a library calls on its own thread (an
// HTTP handler, a logging sink) or on the calling thread (a parallel loop body), while the main
// thread reads the same variable. Run under ThreadSanitizer with the project's suppressions, each
// must be reported as a data race: the build and the suppressions hide none of these places.
// The write waits until the main thread has read, so it is always the race's second access: the
// runtime checks it in the library-called frames it runs in, against a read of a live thread.
// (A race whose earlier access's stack can no longer be restored, such as a write of a thread
// that has ended, is dropped as spurious: the read coming second missed it now and then.)
// Usage: planted_race handler|loop-body|sink
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>
#include <opencv2/core.hpp>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/base_sink.h>

#include "utility/logging/LogThreadPool.hpp"

namespace {

// Volatile, so that the main thread's reads stay in the loop; ThreadSanitizer checks them as
// plain accesses.
volatile int planted = 0;

// Set by the main thread after a read of `planted`. Relaxed accesses order nothing for
// ThreadSanitizer, so this hand-over makes the write come after a read without synchronising it.
std::atomic<bool> mainThreadHasRead{false};

constexpr timespec tenMilliseconds{0, 10'000'000};

[[gnu::noinline]] void plantedWrite() { planted = 1; }

[[gnu::noinline]] int plantedRead() { return planted; }

// The planted write, once the main thread has read (or after ten seconds without a read).
void plantedWriteAfterARead() {
    for(int i = 0; i < 1000 && !mainThreadHasRead.load(std::memory_order_relaxed); ++i) nanosleep(&tenMilliseconds, nullptr);
    plantedWrite();
}

// Waits for the planted write by reading the variable, with sleeps that order nothing; true once
// seen, false after ten seconds.
bool mainThreadSeesThePlantedWrite() {
    for(int i = 0; i < 1000; ++i) {
        if(plantedRead() != 0) return true;
        mainThreadHasRead.store(true, std::memory_order_relaxed);
        nanosleep(&tenMilliseconds, nullptr);
    }
    return false;
}

bool inHttpHandler() {
    httplib::Server server;
    server.Get("/planted", [](const httplib::Request&, httplib::Response& response) {
        plantedWriteAfterARead();
        response.set_content("ok", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    std::thread asking([port] {
        httplib::Client client("127.0.0.1", port);
        client.Get("/planted");
    });
    const bool seen = mainThreadSeesThePlantedWrite();
    asking.join();
    server.stop();
    serving.join();
    return seen;
}

bool inLoopBodyOnTheCallingThread() {
    std::thread looping([] {
        cv::parallel_for_(cv::Range(0, 4), [](const cv::Range&) { plantedWriteAfterARead(); });
    });
    const bool seen = mainThreadSeesThePlantedWrite();
    looping.join();
    return seen;
}

class PlantedSink : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg&) override { plantedWriteAfterARead(); }
    void flush_() override {}
};

bool inLoggingSink() {
    // The library's own pool, as every host node's logger uses it.
    auto logger = std::make_shared<spdlog::async_logger>("planted", std::make_shared<PlantedSink>(),
                                                         tavk::utility::logThreadPool());
    logger->info("one line");
    const bool seen = mainThreadSeesThePlantedWrite();
    logger->flush();
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string place = argc > 1 ? argv[1] : "";
    bool seen = false;
    if(place == "handler") {
        seen = inHttpHandler();
    } else if(place == "loop-body") {
        seen = inLoopBodyOnTheCallingThread();
    } else if(place == "sink") {
        seen = inLoggingSink();
    } else {
        std::fprintf(stderr, "usage: planted_race handler|loop-body|sink\n");
        return 2;
    }
    if(!seen) {
        std::fprintf(stderr, "planted write never seen\n");
        return 1;
    }
    std::printf("planted write seen in %s\n", place.c_str());
    return 0;
}
