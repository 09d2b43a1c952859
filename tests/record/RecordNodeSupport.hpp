#pragma once
// Host pipelines around the record and replay nodes: a source node that sends a list of
// messages and says when the receiver has taken them all, a collector of what a replay sends,
// flat test pictures whose brightness names their frame, and ffprobe's view of a video file.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::test {

/// Sends its messages in order, blocking while the receiver's queue is full.
class ListSource : public NodeCRTP<node::ThreadedHostNode, ListSource> {
public:
    static constexpr const char* NAME = "ListSource";
    Output out{*this, {"out", "", {{DatatypeEnum::Buffer, true}}}};
    std::vector<std::shared_ptr<Buffer>> messages;

    void run() override {
        for (const auto& message : messages) {
            if (!isRunning()) return;
            out.send(message);
        }
        done = true;
    }
    /// True once everything was sent and `input` holds nothing: the receiver has taken it all.
    bool drainedInto(const MessageQueue& input, std::chrono::seconds deadline = std::chrono::seconds(60)) const {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            if (done && input.getSize() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    std::atomic<bool> done{false};
};

/// Everything sent to a queue, gathered in the sender's thread.
template <class T>
class Collector {
public:
    explicit Collector(MessageQueue& queue) {
        queue.addCallback([this](std::shared_ptr<ADatatype> message) {
            const auto typed = std::dynamic_pointer_cast<T>(message);
            if (!typed) return;
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(typed);
            times.push_back(now);
            changed.notify_all();
        });
    }
    bool waitFor(std::size_t count, std::chrono::seconds deadline = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, deadline, [&] { return items.size() >= count; });
    }
    std::vector<std::shared_ptr<T>> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return items;
    }
    std::vector<std::chrono::steady_clock::time_point> arrivals() {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<T>> items;
    std::vector<std::chrono::steady_clock::time_point> times;
};

inline Buffer::SteadyTime at(std::chrono::nanoseconds t) { return Buffer::SteadyTime(t); }

/// The brightness that names frame `i` (distinct after lossy coding).
inline int levelOf(std::int64_t i) { return 16 + static_cast<int>(i % 24) * 9; }
/// The frame a replayed picture shows, from its mean brightness.
inline std::int64_t frameOfLevel(double mean) { return std::lround((mean - 16.0) / 9.0); }

/// A flat BGR888i frame of frame i's brightness, numbered i, at device time i / fps.
inline std::shared_ptr<ImgFrame> flatFrame(std::int64_t i, int width = 64, int height = 48, double fps = 30.0) {
    auto frame = std::make_shared<ImgFrame>();
    frame->setCvFrame(cv::Mat(height, width, CV_8UC3, cv::Scalar::all(levelOf(i))), ImgFrame::Type::BGR888i);
    frame->setSequenceNum(i);
    const auto t = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * static_cast<double>(i) / fps));
    frame->setTimestampDevice(at(std::chrono::seconds(100) + t));
    frame->setTimestamp(at(std::chrono::seconds(200) + t));
    frame->setTransformation(ImgTransformation(width, height));
    return frame;
}

inline std::string runCommand(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string output;
    std::array<char, 4096> chunk{};
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), got);
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(command + " failed (installed by scripts/install-deps.sh?)");
    }
    return output;
}

/// ffprobe's first video stream: codec_name, width, height, r_frame_rate, nb_read_packets.
inline nlohmann::json probeVideo(const std::string& path) {
    const auto text = runCommand("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                 "stream=codec_name,width,height,r_frame_rate,nb_read_packets -of json '" +
                                 path + "'");
    return nlohmann::json::parse(text).at("streams").at(0);
}

}  // namespace tavk::test
