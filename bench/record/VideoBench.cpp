// Video record and replay nodes against the OpenCV calls they are built on, in one run:
// RecordVideo writing raw 1080p frames (FFV1) against cv::VideoWriter writing the same frames
// alone, and ReplayVideo giving NV12 frames at 720p (decode, resize, conversion, send) against
// cv::VideoCapture::read alone on the same file. Paced rounds, ratio = node time / baseline time.
// Usage: record_video_bench [frames per round] [rounds]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "../support/Rules.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/host/Record.hpp"
#include "tavk/pipeline/node/host/Replay.hpp"

using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sends the given frames, then nothing.
class FrameSource : public tavk::NodeCRTP<tavk::node::ThreadedHostNode, FrameSource> {
public:
    static constexpr const char* NAME = "FrameSource";
    Output out{*this, {"out", "", {{tavk::DatatypeEnum::ImgFrame, false}}}};
    std::vector<std::shared_ptr<tavk::ImgFrame>> frames;
    // Written by the source's thread and polled by recordNode on another, hence atomic. It turns
    // true only after the last send has returned; a run cut short by a stop leaves it false.
    std::atomic<bool> done{false};
    void run() override {
        for (const auto& frame : frames) {
            if (!isRunning()) return;
            out.send(frame);
        }
        done = true;
    }
};

constexpr int WIDTH = 1920, HEIGHT = 1080;

// Camera-like pictures: gradients with sensor noise, different in every frame.
std::vector<cv::Mat> pictures(int count) {
    // The fixed seed gives every run the same pictures, and so the encoder the same work.
    std::mt19937 random(7);
    std::vector<cv::Mat> out;
    for (int f = 0; f < count; ++f) {
        // A new Mat for each picture: push_back copies only the header, so one Mat reused across
        // the loop would leave all entries sharing the last picture's pixels.
        cv::Mat image(HEIGHT, WIDTH, CV_8UC3);
        for (int y = 0; y < HEIGHT; ++y) {
            auto* row = image.ptr<std::uint8_t>(y);
            // x counts bytes, three to a pixel, so the gradient steps once every 8 pixels. For f =
            // 2, y = 40, x = 240 the sum is 10 + 10 + 6 plus noise of 0 to 7, so 26 to 33. Larger
            // sums wrap modulo 256 in the cast.
            for (int x = 0; x < WIDTH * 3; ++x) row[x] = static_cast<std::uint8_t>(x / 24 + y / 4 + f * 3 + (random() & 7));
        }
        out.push_back(image);
    }
    return out;
}

double recordNode(const std::vector<std::shared_ptr<tavk::ImgFrame>>& frames, const std::filesystem::path& file) {
    tavk::Pipeline pipeline{false};
    auto source = pipeline.create<FrameSource>();
    // Copies the pointers, not the pixels, so each round sends the same messages again.
    source->frames = frames;
    auto record = pipeline.create<tavk::node::RecordVideo>();
    record->setRecordVideoFile(file).setFps(30);
    source->out.link(record->input);
    // Building the graph is left out of the time; starting, stopping and closing the file are in
    // it.
    const auto start = Clock::now();
    pipeline.start();
    while (!source->done || record->input.getSize() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // An empty input queue shows only that the last frame was taken, not that it is encoded, so
    // the clock is read after wait() and not here.
    pipeline.stop();
    pipeline.wait();  // the run loop has written the last frame and closed the file
    return seconds(start);
}

double writerAlone(const std::vector<cv::Mat>& images, const std::filesystem::path& file) {
    const auto start = Clock::now();
    // Opening the file is timed, as it is within the node's run.
    cv::VideoWriter writer(file.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 30.0,
                           cv::Size(WIDTH, HEIGHT));
    for (const auto& image : images) writer.write(image);
    // Closing writes out what the encoder and container still hold, so it has to come before the
    // clock is read.
    writer.release();
    return seconds(start);
}

double replayNode(const std::filesystem::path& file, long& received) {
    tavk::Pipeline pipeline{false};
    auto replay = pipeline.create<tavk::node::ReplayVideo>();
    // Unpaced: a rate this high leaves no wait between frames.
    replay->setReplayVideoFile(file).setOutFrameType(tavk::ImgFrame::Type::NV12).setSize(1280, 720).setLoop(false).setFps(1e6f);
    // Created before the start so that it is in place for the first frame; main requires the
    // number received to equal the number recorded.
    auto queue = replay->out.createOutputQueue(8, true);
    received = 0;
    const auto start = Clock::now();
    pipeline.start();
    // The end of the file stops the pipeline, which closes the queue.
    try {
        for (;;) {
            bool timedOut = false;
            // No frame has two readings: while the pipeline runs it was only a slow moment and the
            // loop asks again; once it has stopped, the replay is over. A closed queue may also
            // end the loop by throwing, which is why the exception is swallowed.
            const auto frame = queue->get<tavk::ImgFrame>(std::chrono::milliseconds(200), timedOut);
            if (frame) {
                ++received;
            } else if (!pipeline.isRunning()) {
                break;
            }
        }
    } catch (const std::exception&) {
    }
    // Read before wait(), so joining the threads is not counted.
    const double elapsed = seconds(start);
    pipeline.wait();
    return elapsed;
}

double captureAlone(const std::filesystem::path& file, long& read) {
    const auto start = Clock::now();
    cv::VideoCapture capture(file.string(), cv::CAP_FFMPEG);
    cv::Mat image;
    read = 0;
    while (capture.read(image)) ++read;
    return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    // A first argument that starts with '-' is not taken as the frame count, which then stays 10.
    const int count = argc > 1 && argv[1][0] != '-' ? std::atoi(argv[1]) : 10;
    benchsupport::Bench bench(argc, argv, "record_video_bench", 2);
    const auto images = pictures(count);
    std::vector<std::shared_ptr<tavk::ImgFrame>> frames;
    for (int i = 0; i < count; ++i) {
        auto frame = std::make_shared<tavk::ImgFrame>();
        // Done ahead of the rounds, so filling the messages costs the node's side nothing.
        frame->setCvFrame(images[i], tavk::ImgFrame::Type::BGR888i);
        frame->setSequenceNum(i);
        frames.push_back(frame);
    }
    // The process id keeps runs going on at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("record_video_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto recorded = dir / "node.avi", written = dir / "writer.avi";

    bench.note("%d raw 1080p BGR frames per round", count);
    double nodeSeconds = 0, writerSeconds = 0;
    // Each assignment's value is what the round returns, and the variable keeps it for the note
    // below. The fps are therefore those of the last call: 10 frames in 0.25 s print as 40.0.
    bench.cost(
        "RecordVideo RAW (FFV1), 1080p BGR", "cv::VideoWriter FFV1 alone",
        [&] { return nodeSeconds = recordNode(frames, recorded); },
        [&] { return writerSeconds = writerAlone(images, written); }, benchsupport::atMost(1.2));
    bench.note("RecordVideo %.1f fps, cv::VideoWriter %.1f fps", count / nodeSeconds, count / writerSeconds);

    long received = 0, read = 0;
    double replaySeconds = 0, captureSeconds = 0;
    // Both sides read the file that the RecordVideo rounds left behind, so this figure has to come
    // after that one.
    bench.cost(
        "ReplayVideo NV12 720p", "cv::VideoCapture::read alone",
        [&] { return replaySeconds = replayNode(recorded, received); },
        [&] { return captureSeconds = captureAlone(recorded, read); }, benchsupport::atMost(1.2));
    bench.note("ReplayVideo %.1f fps, cv::VideoCapture::read %.1f fps", received / replaySeconds, read / captureSeconds);
    std::filesystem::remove_all(dir);
    // If either side's last round read a different number of frames than was recorded, the two did
    // unequal work and the program exits with 1.
    return received == count && read == count ? bench.finish() : 1;
}
