// 1080p NV12 frames published through RemoteConnection::addTopic to one subscribed viewer,
// against raw loopback TCP moving the same bytes in the same run. The viewer subscribes once and
// the raw pair connects and warms up once; a round moves the frames and nothing else. The viewer
// reads as the raw pair's reader does: into one buffer of a frame, allocated before any timing.
//
// A round is six interleaved slices of eight frames of each side (S B B S ...): with all 48
// frames of one side and then of the other, the scheduler's moods of the moment (where the
// library's threads and the readers landed among the cores, what else ran there) fell on one
// side only, and rounds spread from 0.48 to 2.21 around a goal of 0.5. The viewer's reading
// thread is started and waiting before the clock starts, as the raw pair's sender is.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/Rules.hpp"
#include "../support/WarmTcp.hpp"
#include "ViewerReader.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/remote_connection/RemoteConnection.hpp"
#include "viewer/RawWebSocketClient.hpp"
#include "viewer/RemoteTestMessages.hpp"

namespace {

constexpr std::uint32_t kFrames = 48;  // a round's, of each side
constexpr int kSlices = 6;
constexpr std::uint32_t kSliceFrames = kFrames / kSlices;
constexpr std::uint32_t kWindow = 2;  // frames the publisher stays ahead of the viewer

// A remote connection with one topic and one subscribed viewer, for the whole run.
class RemoteSide {
public:
    explicit RemoteSide(const std::shared_ptr<tavk::ImgFrame>& frame, std::size_t wireBytes)
        : frame_(frame), reader_(wireBytes, wireBytes), remote_("127.0.0.1", 0, false, 0) {
        queue_ = remote_.addTopic("frames", "bench", 4, true);
        viewer_ = std::make_unique<viewertest::RawWebSocketClient>(remote_.getWebsocketPort());
        viewer_->skipGreeting();
        queue_->send(frame_);  // the first frame advertises the channel
        std::uint32_t channel = 0;
        while (channel == 0) {
            const auto message = nlohmann::json::parse(viewer_->readText(std::chrono::seconds(10)));
            if (message.at("op") == "advertise") channel = message.at("channels").at(0).at("id");
        }
        viewer_->sendText(R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":)" + std::to_string(channel) + "}]}");
        // A service call answered after the subscribe shows it is recorded.
        std::string call(1, '\x02');
        for (std::uint32_t v : {2u, 1u, 4u})
            for (int i = 0; i < 4; ++i) call.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        call += "json{}";
        viewer_->sendBinary(call);
        while (true) {
            auto reply = viewer_->read(std::chrono::seconds(10));
            if (!reply) throw std::runtime_error("no service reply");
            if (reply->opcode == 2 && static_cast<std::uint8_t>(reply->payload[0]) == 3) break;
        }
    }

    /// Seconds to deliver `frames` frames of `wireBytes` on the wire each.
    double seconds(std::uint32_t frames) {
        reader_.reset();
        std::atomic<bool> started{false};
        std::thread reader([&] {
            started.store(true, std::memory_order_release);
            started.notify_all();
            reader_.read(viewer_->fd(), frames);
        });
        started.wait(false, std::memory_order_acquire);
        const auto begin = std::chrono::steady_clock::now();
        for (std::uint32_t i = 0; i < frames; ++i) {
            if (i >= kWindow) reader_.waitFor(i - kWindow + 1);
            queue_->send(frame_);
        }
        reader.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }

private:
    std::shared_ptr<tavk::ImgFrame> frame_;
    viewerbench::ViewerReader reader_;
    tavk::RemoteConnection remote_;
    std::shared_ptr<tavk::MessageQueue> queue_;
    std::unique_ptr<viewertest::RawWebSocketClient> viewer_;
};

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "bench_remote_topic", 1);
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    const auto frame = viewertest::nv12Frame(1, 1920, 1080);
    const std::size_t payload = frame->serializeProto(false).size();
    const std::size_t wireBytes = payload + 13 + 10;  // message-data header, websocket header
    RemoteSide remote(frame, wireBytes);
    benchsupport::WarmTcp raw(wireBytes);
    bench.interleavedThroughput(
        "RemoteConnection::addTopic, 1080p NV12 to one viewer", "warm raw loopback TCP, same bytes", kSlices,
        [&] { return remote.seconds(kSliceFrames); }, [&] { return raw.seconds({wireBytes}, kSliceFrames); },
        benchsupport::atLeast(0.5));
    bench.note("%u frames of %zu bytes a round", kFrames, wireBytes);
    return bench.finish();
}
