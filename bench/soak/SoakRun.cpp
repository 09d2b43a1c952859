#include "SoakRun.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "GapMatch.hpp"
#include "NetworkPull.hpp"
#include "link/platform/ZiprailBufferPool.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/node/Camera.hpp"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

Clock::duration secondsOf(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::size_t entriesIn(const char* folder) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        ++count;
    return count;
}

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Four independent lanes over 8-byte words: a few tenths of a millisecond for a 1080p frame.
std::uint64_t checksumOf(std::span<const std::uint8_t> data) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t lane[4] = {1, 2, 3, 4};
    std::size_t i = 0;
    for (; i + 32 <= data.size(); i += 32) {
        for (int l = 0; l < 4; ++l) {
            std::uint64_t word;
            std::memcpy(&word, data.data() + i + 8 * l, 8);
            lane[l] = (lane[l] ^ word) * kMul;
            lane[l] ^= lane[l] >> 29;
        }
    }
    std::uint64_t sum = data.size();
    for (; i < data.size(); ++i) sum = (sum ^ data[i]) * kMul;
    for (auto l : lane) sum = (sum ^ l) * kMul;
    return sum;
}

// The tarvik-emulator program on one loopback address: killed with SIGKILL it vanishes as a
// device that loses power does; started again it comes back on the same address.
class EmulatorProcess {
public:
    EmulatorProcess(std::string program, std::string profile, std::filesystem::path output)
        : program(std::move(program)), profile(std::move(profile)), output(std::move(output)) {}
    ~EmulatorProcess() { kill(); }
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    bool startAnywhere(std::mt19937& pick) {
        for (int tries = 0; tries < 20; ++tries) {
            address = "127.0." + std::to_string(pick() % 254 + 1) + "." + std::to_string(pick() % 253 + 2);
            runs = 0;  // a taken address is no run of the device
            if (start()) return true;
        }
        return false;
    }
    // True once it listens (its line saying so is out). Each run writes a file of its own, made
    // empty before the fork: the line of an earlier run must not pass for this one's, or a
    // process that never came up would count as up again.
    bool start() {
        std::vector<std::string> args = {program, "--address", address, "--profile", profile};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ++runs;
        const std::string path = runs == 1 ? output.string() : output.string() + "." + std::to_string(runs);
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) return false;
        exitStatus = -1;
        // Only system calls between fork and exec: other threads of this process may hold locks.
        pid = ::fork();
        if (pid < 0) {
            ::close(out);
            return false;
        }
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a soak that dies leaves no devices running
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close_range(3, ~0U, 0);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out);
        const auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline) {
            if (!running()) return false;  // the address was taken, or no program
            std::ifstream in(path);
            for (std::string line; std::getline(in, line);)
                if (line.rfind("emulated device", 0) == 0) return true;
            std::this_thread::sleep_for(5ms);
        }
        kill();
        return false;
    }
    bool running() {
        if (pid <= 0) return false;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return true;
        pid = -1;
        exitStatus = status;
        return false;
    }
    // How a process that should be running is not: empty while it runs.
    std::string notRunning() {
        if (running()) return "";
        if (exitStatus < 0) return "not started";
        if (WIFSIGNALED(exitStatus)) return "ended by signal " + std::to_string(WTERMSIG(exitStatus));
        return "exited with status " + std::to_string(WEXITSTATUS(exitStatus));
    }
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    void signal(int number) {
        if (pid > 0) ::kill(pid, number);
    }
    // A clean exit first, as at the end of a run.
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGTERM);
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline)
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        kill();
    }

    std::string address;

private:
    std::string program, profile;
    std::filesystem::path output;
    pid_t pid = -1;
    int runs = 0;
    int exitStatus = -1;
};

// The frames one device sent, as the host's queue gave them.
struct Checker {
    std::mutex mutex;
    DeviceResult result;
    std::int64_t last = -1;
    // Numbers missing in the runs (by run, from 0), and those the device announced as dropped
    // (by session); matched at the end, each run with the session it streamed in.
    std::vector<NumberRange> gaps, announced;
    std::vector<int> sessionOfRun;
    std::optional<Clock::time_point> pulledSince;
    std::optional<Clock::time_point> first, latest;
    // A fault waiting for the device's next frame: since when, and whether it must start a run.
    struct Waiting {
        std::size_t slot;
        Clock::time_point since;
        int runsBefore;
        bool newRun;
    };
    std::vector<Waiting> waiting;
};

// The first frame a profile's devices sent: every later one of them carries the same pixels
// (a profile's cameras and calibration decide what its still scene looks like).
struct Reference {
    std::uint64_t sum = 0;
    std::vector<std::uint8_t> bytes;  // to say where a corrupt frame differs
};

struct Shared {
    std::mutex mutex;
    std::map<std::string, Reference> references;  // by profile
    std::atomic<std::uint64_t> bytes{0};
};

struct HostDevice {
    std::unique_ptr<EmulatorProcess> emulator;
    std::shared_ptr<tavk::Device> device;
    std::unique_ptr<tavk::Pipeline> pipeline;
    std::shared_ptr<tavk::MessageQueue> frames;
    std::atomic<int> reconnections{0};
    // Sessions the host made on the device: one more at each reconnection attempt. The monitor
    // reports it once the lost session's log reader has ended and before the next one starts,
    // so each announcement is counted in the session it came in.
    std::atomic<int> sessions{0};
    Checker checker;
    std::thread reader;
};

void check(HostDevice& host, Shared& shared, const Options& options, const tavk::ImgFrame& frame) {
    const auto now = Clock::now();
    const auto data = frame.getData();
    bool corrupt = frame.getWidth() != options.width || frame.getHeight() != options.height ||
                   frame.getType() != tavk::ImgFrame::Type::NV12 ||
                   data.size() != static_cast<std::size_t>(options.width) * options.height * 3 / 2;
    std::string how;
    if (!corrupt) {
        const auto sum = checksumOf(data);
        std::lock_guard<std::mutex> lock(shared.mutex);
        auto [known, added] = shared.references.try_emplace(host.checker.result.profile);
        Reference& reference = known->second;
        if (added) {
            reference.sum = sum;
            reference.bytes.assign(data.begin(), data.end());
        }
        corrupt = sum != reference.sum;
        if (corrupt) {
            std::size_t first = data.size(), differ = 0, zero = 0;
            for (std::size_t i = 0; i < data.size(); ++i)
                if (data[i] != reference.bytes[i]) {
                    first = std::min(first, i);
                    ++differ;
                    zero += data[i] == 0;
                }
            how = "bytes differ from byte " + std::to_string(first) + ": " + std::to_string(differ) + " of " +
                  std::to_string(data.size()) + ", " + std::to_string(zero) + " of them 0";
        }
    } else {
        how = std::to_string(frame.getWidth()) + "x" + std::to_string(frame.getHeight()) + " type " +
              std::to_string(static_cast<int>(frame.getType())) + ", " + std::to_string(data.size()) + " bytes";
    }
    shared.bytes += data.size();
    auto& c = host.checker;
    std::lock_guard<std::mutex> lock(c.mutex);
    auto& r = c.result;
    const auto sequence = frame.getSequenceNum();
    if (c.last < 0 || sequence < c.last) {
        // A run of numbers from 0: the first, or the pipeline started again on the device (the
        // verdict holds the runs against the reconnections).
        ++r.runs;
        c.sessionOfRun.push_back(host.sessions.load());
        r.perRun.emplace_back();
        if (sequence > 0) c.gaps.push_back({0, sequence - 1, r.runs - 1});
    } else if (sequence == c.last) {
        ++r.disorder;
    } else if (sequence > c.last + 1) {
        c.gaps.push_back({c.last + 1, sequence - 1, r.runs - 1});
    }
    if (c.pulledSince && now > *c.pulledSince + 1s) ++r.duringPull;
    r.reconnections = host.reconnections.load();
    c.last = sequence;
    ++r.frames;
    r.corrupt += corrupt;
    if (corrupt && r.corruptSeen.size() < 3)
        r.corruptSeen.push_back("run " + std::to_string(r.runs - 1) + " number " + std::to_string(sequence) + ": " + how);
    auto& run = r.perRun.back();
    ++run.frames;
    run.corrupt += corrupt;
    run.last = std::max<std::int64_t>(run.last, sequence);
    r.bytes += data.size();
    if (!c.first) c.first = now;
    c.latest = now;
    for (auto it = c.waiting.begin(); it != c.waiting.end();) {
        if (now >= it->since && (!it->newRun || r.runs > it->runsBefore)) {
            r.backAfterS[it->slot] = secondsBetween(it->since, now);
            it = c.waiting.erase(it);
        } else {
            ++it;
        }
    }
}

void readFrames(HostDevice& host, Shared& shared, const Options& options, const std::atomic<bool>& stop) {
    while (!stop) {
        try {
            bool timedOut = false;
            const auto frame = host.frames->get<tavk::ImgFrame>(200ms, timedOut);
            if (!timedOut && frame) check(host, shared, options, *frame);
        } catch (const tavk::MessageQueue::QueueException&) {
            return;  // the pipeline stopped
        }
    }
}

// "<output>: dropped <count> frames (<first>..<last>) it could not send in time", on the device log.
void takeAnnouncement(HostDevice& host, const std::string& text) {
    static const std::regex pattern(R"(dropped (\d+) frames \((\d+)\.\.(\d+)\))");
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) return;
    const NumberRange gap{std::stoll(match[2]), std::stoll(match[3]), host.sessions.load()};
    std::lock_guard<std::mutex> lock(host.checker.mutex);
    host.checker.announced.push_back(gap);
    host.checker.result.announced += gap.last - gap.first + 1;
}

std::int64_t framesOf(HostDevice& host) {
    std::lock_guard<std::mutex> lock(host.checker.mutex);
    return host.checker.result.frames;
}

template <class Predicate>
bool waitUntil(Predicate predicate, double seconds) {
    const auto deadline = Clock::now() + secondsOf(seconds);
    while (!predicate()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Every device delivers frames again: each has `count` more than now. A device whose process
// has ended has nothing to deliver; its verdict says so.
bool allStreaming(std::vector<std::unique_ptr<HostDevice>>& hosts, std::int64_t count, double seconds) {
    std::vector<std::int64_t> from;
    for (auto& host : hosts) from.push_back(framesOf(*host));
    return waitUntil(
        [&] {
            for (std::size_t i = 0; i < hosts.size(); ++i)
                if (hosts[i]->emulator->running() && framesOf(*hosts[i]) < from[i] + count) return false;
            return true;
        },
        seconds);
}

// One profile per device: each device of the run has an id of its own, unlike every other
// emulated device of this profile, so a host that looks for its device by id (after a lost
// link, say) can only ever find its own.
const std::string& profileOf(const Options& options, int device) {
    return options.profiles[static_cast<std::size_t>(device) % options.profiles.size()];
}

std::string writeProfile(const Options& options, const std::filesystem::path& dir, int device) {
    const std::string& name = profileOf(options, device);
    std::filesystem::path source = name;
    if (!std::filesystem::exists(source))
        source = std::filesystem::path(tavk::emulator::DeviceProfile::profileDirectory()) / (name + ".json");
    std::ifstream in(source);
    auto profile = nlohmann::json::parse(in);
    // A still scene: every frame of every device has the same pixels, so one checksum checks all.
    profile["firmware"]["sceneMotion"] = false;
    char id[32];
    std::snprintf(id, sizeof id, "5041%06X%06X00", static_cast<unsigned>(::getpid()) & 0xFFFFFFu,
                  static_cast<unsigned>(device) & 0xFFFFFFu);
    profile["deviceId"] = id;
    const auto path = dir / ("soak-profile-" + std::to_string(device) + ".json");
    std::ofstream(path) << profile.dump(2);
    return path.string();
}

struct Event {
    Clock::time_point at;
    std::size_t fault;
    bool end;  // the process starts again, or resumes
};

}  // namespace

Fault parseFault(const std::string& text) {
    Fault fault;
    const auto colon = text.find(':');
    const auto atSign = text.find('@');
    if (colon == std::string::npos || atSign == std::string::npos || atSign < colon)
        throw std::invalid_argument(
            "a fault reads kill:DEVICE@SECONDS[+SECONDS], freeze:DEVICE@SECONDS+SECONDS or pull:DEVICE@SECONDS+SECONDS");
    const auto kind = text.substr(0, colon);
    if (kind == "kill") fault.kind = Fault::Kind::Kill;
    else if (kind == "freeze") fault.kind = Fault::Kind::Freeze;
    else if (kind == "pull") fault.kind = Fault::Kind::Pull;
    else throw std::invalid_argument("unknown fault " + kind);
    fault.device = std::stoi(text.substr(colon + 1, atSign - colon - 1));
    const auto plus = text.find('+', atSign);
    fault.atS = std::stod(text.substr(atSign + 1, plus == std::string::npos ? std::string::npos : plus - atSign - 1));
    if (plus != std::string::npos) fault.forS = std::stod(text.substr(plus + 1));
    else if (fault.kind != Fault::Kind::Kill) throw std::invalid_argument(kind + " needs its length: +SECONDS");
    if (fault.device < 0 || fault.atS < 0 || fault.forS < 0) throw std::invalid_argument("negative fault numbers");
    return fault;
}

std::vector<std::string> parseProfiles(const std::string& text) {
    std::vector<std::string> names;
    std::size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        names.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (names.back().empty()) throw std::invalid_argument("an empty profile name in " + text);
        if (comma == std::string::npos) return names;
        from = comma + 1;
    }
}

Report run(const Options& options) {
    Report report;
    if (options.profiles.empty()) {
        report.error = "no profile";
        return report;
    }
    for (const auto& fault : options.faults)
        if (fault.device >= options.devices) {
            report.error = "a fault names device " + std::to_string(fault.device) + " of " + std::to_string(options.devices);
            return report;
        }
    // A device frozen or pulled for longer than the ping check is lost to its session and must
    // be found again within the reconnection time-out, the library's or the run's.
    for (const auto& fault : options.faults)
        if (fault.kind == Fault::Kind::Pull) {
            report.error = NetworkPull::prepare();
            if (!report.error.empty()) return report;
            break;
        }
    setenv("TARVIK_TELEMETRY", "0", 0);
    setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
    setenv("TARVIK_DISABLE_FEEDBACK", "1", 0);
    setenv("TARVIK_DISABLE_CRASHDUMP_COLLECTION", "1", 0);
    if (options.reconnectTimeoutMs > 0)
        setenv("TARVIK_RECONNECT_TIMEOUT", std::to_string(options.reconnectTimeoutMs).c_str(), 1);

    std::filesystem::path dir = options.workDir;
    bool ownDir = false;
    if (dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-soak-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            report.error = "no work folder";
            return report;
        }
        dir = pattern;
        ownDir = true;
    }
    std::filesystem::create_directories(dir);

    std::mt19937 pick(static_cast<unsigned>(::getpid()) ^ std::random_device{}());
    Shared shared;
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<HostDevice>> hosts;
    auto finish = [&] {
        stop = true;
        for (auto& host : hosts) {
            if (host->reader.joinable()) host->reader.join();
            host->emulator->signal(SIGCONT);
        }
        for (auto& host : hosts) {
            host->pipeline.reset();
            host->device.reset();
        }
        for (auto& host : hosts) host->emulator->stop();
        if (ownDir) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    };

    for (int i = 0; i < options.devices; ++i) {
        auto host = std::make_unique<HostDevice>();
        host->emulator = std::make_unique<EmulatorProcess>(options.emulatorProgram, writeProfile(options, dir, i),
                                                           dir / ("device" + std::to_string(i) + ".out"));
        if (!host->emulator->startAnywhere(pick)) {
            report.error = "the emulator program did not start: " + options.emulatorProgram;
            hosts.push_back(std::move(host));
            finish();
            return report;
        }
        hosts.push_back(std::move(host));
    }
    for (auto& hostPointer : hosts) {
        auto& host = *hostPointer;
        host.checker.result.address = host.emulator->address;
        host.checker.result.profile = profileOf(options, static_cast<int>(&hostPointer - hosts.data()));
        host.device = std::make_shared<tavk::Device>(tavk::DeviceInfo(host.emulator->address));
        host.device->setMaxReconnectionAttempts(options.reconnectAttempts);
        host.device->addLogCallback([&host](tavk::LogMessage record) { takeAnnouncement(host, record.payload); });
        host.pipeline = std::make_unique<tavk::Pipeline>(host.device);
        host.pipeline->setDeviceStateCallback([&host](std::shared_ptr<tavk::Device>, tavk::DeviceState state) {
            if (state == tavk::DeviceState::CONNECTED) ++host.reconnections;
            if (state == tavk::DeviceState::RECONNECTING) ++host.sessions;
        });
        auto camera = host.pipeline->create<tavk::node::Camera>()->build(tavk::CameraBoardSocket::CAM_A);
        host.frames = camera->requestOutput({options.width, options.height}, tavk::ImgFrame::Type::NV12,
                                            tavk::ImgResizeMode::CROP, options.fps)
                          ->createOutputQueue(options.queueSize, options.blockingQueue);
        host.pipeline->start();
        host.reader = std::thread([&host, &shared, &options, &stop] { readFrames(host, shared, options, stop); });
    }
    // Threads and descriptors once every device has streamed for two seconds.
    if (!allStreaming(hosts, static_cast<std::int64_t>(2 * options.fps), 120.0)) {
        report.error = "not every device streamed at the start";
        finish();
        return report;
    }
    report.baselineThreads = entriesIn("/proc/self/task");
    report.baselineDescriptors = entriesIn("/proc/self/fd");
    const auto start = Clock::now();

    std::vector<Event> events;
    for (std::size_t f = 0; f < options.faults.size(); ++f) {
        events.push_back({start + secondsOf(options.faults[f].atS), f, false});
        events.push_back({start + secondsOf(options.faults[f].atS + options.faults[f].forS), f, true});
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    // Fault slots are per device; remember which slot of the device's list each fault has.
    std::vector<std::size_t> slotOf(options.faults.size());
    {
        std::vector<std::size_t> next(hosts.size(), 0);
        for (std::size_t f = 0; f < options.faults.size(); ++f)
            slotOf[f] = next[static_cast<std::size_t>(options.faults[f].device)]++;
        for (std::size_t d = 0; d < hosts.size(); ++d) {
            std::lock_guard<std::mutex> lock(hosts[d]->checker.mutex);
            hosts[d]->checker.result.backAfterS.assign(next[d], -1.0);
        }
    }

    auto nextSample = start + secondsOf(options.sampleS);
    std::uint64_t bytesAtSample = shared.bytes.load();
    auto lastSample = start;
    const auto end = start + secondsOf(options.durationS);
    std::size_t nextEvent = 0;
    auto log = [&](const std::string& line) {
        if (!options.quiet) std::fprintf(stderr, "[%7.1f s] %s\n", secondsBetween(start, Clock::now()), line.c_str());
    };
    for (;;) {
        const auto now = Clock::now();
        if (now >= nextSample) {
            Sample s;
            s.atS = secondsBetween(start, now);
            // RSS between two equal readings of the packet buffers, so no buffer was mapped, given
            // back or taken while it was read; after a few tries, the smaller sizes of the last,
            // which can only overstate what the rest of the process holds.
            for (int attempt = 0;; ++attempt) {
                const auto pooledBefore = ziprailBufferPooledBytes();
                const auto outstandingBefore = ziprailBufferOutstandingBytes();
                s.rssMiB = residentMiB();
                const auto pooledAfter = ziprailBufferPooledBytes();
                const auto outstandingAfter = ziprailBufferOutstandingBytes();
                s.pooledMiB = static_cast<double>(std::min(pooledBefore, pooledAfter)) / (1024.0 * 1024.0);
                s.outstandingMiB =
                    static_cast<double>(std::min(outstandingBefore, outstandingAfter)) / (1024.0 * 1024.0);
                if ((pooledBefore == pooledAfter && outstandingBefore == outstandingAfter) || attempt == 20) break;
            }
            {
                // The allocator's own view tells a leak (bytes in use) from free memory its
                // arenas keep (bytes free), which the RSS alone cannot.
                const struct mallinfo2 heap = ::mallinfo2();
                s.mallocInUseMiB = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
                s.mallocFreeMiB = static_cast<double>(heap.fordblks) / (1024.0 * 1024.0);
            }
            s.threads = entriesIn("/proc/self/task");
            s.descriptors = entriesIn("/proc/self/fd");
            const auto bytes = shared.bytes.load();
            s.megabytesPerS = static_cast<double>(bytes - bytesAtSample) / 1e6 / secondsBetween(lastSample, now);
            bytesAtSample = bytes;
            lastSample = now;
            report.samples.push_back(s);
            char line[240];
            std::snprintf(line, sizeof line,
                          "RSS %.1f MiB (packet buffers %.1f pooled, %.1f out; the rest %.1f; malloc %.1f in use, "
                          "%.1f free), %zu threads, %zu descriptors, %.1f MB/s",
                          s.rssMiB, s.pooledMiB, s.outstandingMiB, s.rssMiB - s.pooledMiB - s.outstandingMiB,
                          s.mallocInUseMiB, s.mallocFreeMiB, s.threads, s.descriptors, s.megabytesPerS);
            log(line);
            nextSample += secondsOf(options.sampleS);
            continue;
        }
        if (nextEvent < events.size() && now >= events[nextEvent].at) {
            const auto& event = events[nextEvent++];
            const auto& fault = options.faults[event.fault];
            auto& host = *hosts[static_cast<std::size_t>(fault.device)];
            const auto name = "device " + std::to_string(fault.device);
            if (fault.kind == Fault::Kind::Kill && !event.end) {
                host.emulator->kill();
                log(name + " killed");
            } else if (fault.kind == Fault::Kind::Kill) {
                if (!host.emulator->start()) {
                    report.failures.push_back(name + ": the emulator program did not start again");
                    continue;
                }
                std::lock_guard<std::mutex> lock(host.checker.mutex);
                host.checker.waiting.push_back({slotOf[event.fault], Clock::now(), host.checker.result.runs, true});
                log(name + " up again");
            } else if (fault.kind == Fault::Kind::Pull) {
                // A routing change waits for the kernel's routing lock, which every namespace on
                // the machine shares: a late one makes another outage than the one asked for.
                const auto asked = Clock::now();
                const auto failed = event.end ? NetworkPull::plug(host.emulator->address)
                                              : NetworkPull::pull(host.emulator->address);
                const double tookS = secondsBetween(asked, Clock::now());
                if (!failed.empty()) report.failures.push_back(name + ": " + failed);
                char took[200];
                if (tookS > 1.0) {
                    std::snprintf(took, sizeof took, "%s: the %s's routing change took %.1f s, so the outage was not "
                                  "the one asked for", name.c_str(), event.end ? "plug" : "pull", tookS);
                    report.failures.push_back(took);
                }
                std::snprintf(took, sizeof took, "%s %s (routing change %.1f s)", name.c_str(),
                              event.end ? "plugged" : "pulled", tookS);
                std::lock_guard<std::mutex> lock(host.checker.mutex);
                if (event.end) {
                    host.checker.pulledSince.reset();
                    host.checker.waiting.push_back({slotOf[event.fault], Clock::now(), host.checker.result.runs, false});
                } else {
                    host.checker.pulledSince = Clock::now();
                }
                log(took);
            } else if (!event.end) {
                host.emulator->signal(SIGSTOP);
                log(name + " frozen");
            } else {
                host.emulator->signal(SIGCONT);
                std::lock_guard<std::mutex> lock(host.checker.mutex);
                host.checker.waiting.push_back({slotOf[event.fault], Clock::now(), host.checker.result.runs, false});
                log(name + " resumed");
            }
            continue;
        }
        if (now >= end && nextEvent >= events.size()) break;
        auto wake = std::min(nextSample, end);
        if (nextEvent < events.size()) wake = std::min(wake, events[nextEvent].at);
        std::this_thread::sleep_until(std::max(wake, now + 1ms));
    }
    const auto stopped = Clock::now();

    // Back to the baseline: every device streams again, then the ended links' threads and
    // sockets go within the settle time.
    if (!allStreaming(hosts, static_cast<std::int64_t>(options.fps), options.settleCountsS + 60.0))
        report.failures.push_back("not every device streamed at the end");
    waitUntil([&] { return entriesIn("/proc/self/task") == report.baselineThreads; }, options.settleCountsS);
    waitUntil([&] { return entriesIn("/proc/self/fd") == report.baselineDescriptors; }, options.settleCountsS);
    report.finalThreads = entriesIn("/proc/self/task");
    report.finalDescriptors = entriesIn("/proc/self/fd");

    std::uint64_t carried = 0;
    for (auto& host : hosts) {
        std::lock_guard<std::mutex> lock(host->checker.mutex);
        auto& c = host->checker;
        c.result.seconds = c.first && c.latest ? secondsBetween(*c.first, *c.latest) : 0.0;
        const auto tally = matchGaps(c.gaps, c.announced, c.sessionOfRun);
        for (std::size_t run = 0; run < tally.size() && run < c.result.perRun.size(); ++run) {
            c.result.perRun[run].dropped = tally[run].dropped;
            c.result.perRun[run].lost = tally[run].lost;
            c.result.dropped += tally[run].dropped;
            c.result.lost += tally[run].lost;
        }
        report.devices.push_back(c.result);
    }
    carried = shared.bytes.load();
    // Whether each device's process still ran at the end: a device that never came back may
    // have no process to come back from.
    std::vector<std::string> processNotRunning;
    for (auto& host : hosts) processNotRunning.push_back(host->emulator->notRunning());
    finish();

    // The carried rate over the scheduled time, from the samples' own counts.
    double sampledBytes = 0.0, sampledSeconds = 0.0, previous = 0.0;
    for (const auto& s : report.samples) {
        sampledBytes += s.megabytesPerS * 1e6 * (s.atS - previous);
        sampledSeconds += s.atS - previous;
        previous = s.atS;
    }
    report.carriedBytesPerS = sampledSeconds > 0.0 ? sampledBytes / sampledSeconds
                                                   : static_cast<double>(carried) / secondsBetween(start, stopped);
    // Devices x fps x frame size over the time the devices were there: a killed, frozen or pulled
    // one sends nothing until it is back, and its camera does not make up for the time.
    double deviceSeconds = options.devices * options.durationS;
    for (const auto& fault : options.faults) deviceSeconds -= std::min(fault.forS, options.durationS);
    report.expectedBytesPerS = deviceSeconds / options.durationS * static_cast<double>(options.fps) * options.width *
                               options.height * 1.5;
    auto rangeAfterSettling = [&](auto value) {
        double low = 1e18, high = -1e18;
        for (const auto& s : report.samples)
            if (s.atS >= options.settleS) {
                low = std::min(low, value(s));
                high = std::max(high, value(s));
            }
        return high >= low ? high - low : 0.0;
    };
    report.rssRangeMiB = rangeAfterSettling([](const Sample& s) { return s.rssMiB; });
    report.heldRangeMiB =
        rangeAfterSettling([](const Sample& s) { return s.rssMiB - s.pooledMiB - s.outstandingMiB; });
    report.packetBufferRangeMiB = rangeAfterSettling([](const Sample& s) { return s.pooledMiB + s.outstandingMiB; });
    {
        // Medians of the first and the last quarter of the samples after the settle time: a
        // single sample can read low (a fresh buffer counted out before its pages are touched).
        std::vector<double> held;
        for (const auto& s : report.samples)
            if (s.atS >= options.settleS) held.push_back(s.rssMiB - s.pooledMiB - s.outstandingMiB);
        const auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        if (held.size() >= 2) {
            const auto quarter = static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, held.size() / 4));
            report.heldRiseMiB = median({held.end() - quarter, held.end()}) - median({held.begin(), held.begin() + quarter});
        }
    }
    {
        // Least squares over the samples after the settle time.
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const auto& s : report.samples)
            if (s.atS >= options.settleS) {
                const double x = s.atS / 60.0, y = s.rssMiB - s.pooledMiB - s.outstandingMiB;
                n += 1;
                sx += x;
                sy += y;
                sxx += x * x;
                sxy += x * y;
            }
        const double spread = n * sxx - sx * sx;
        report.heldSlopeMiBPerMin = n >= 2 && spread > 0 ? (n * sxy - sx * sy) / spread : 0.0;
    }
    // What the queues can hold: per device its host queue, plus packets in flight (the one the
    // link reads, the one waiting for room in a full queue, the one the reader checks, and the
    // device's frames the link has taken in but not yet handed over).
    constexpr double kInFlightPerDevice = 6;
    const double bufferBytes =
        std::ceil((static_cast<double>(options.width) * options.height * 1.5 + 65536.0) / 65536.0) * 65536.0;
    report.outstandingLimitMiB =
        options.devices * (options.queueSize + kInFlightPerDevice) * bufferBytes / (1024.0 * 1024.0);
    for (const auto& s : report.samples) report.outstandingMaxMiB = std::max(report.outstandingMaxMiB, s.outstandingMiB);

    // The verdict.
    std::vector<bool> faulted(hosts.size(), false);
    for (const auto& fault : options.faults) faulted[static_cast<std::size_t>(fault.device)] = true;
    for (std::size_t d = 0; d < report.devices.size(); ++d) {
        const auto& r = report.devices[d];
        const auto name = "device " + std::to_string(d) + " (" + r.address + ")";
        if (r.lost) report.failures.push_back(name + ": " + std::to_string(r.lost) + " frames lost");
        if (r.duringPull)
            report.failures.push_back(name + ": " + std::to_string(r.duringPull) + " frames came while it was pulled");
        if (r.corrupt) report.failures.push_back(name + ": " + std::to_string(r.corrupt) + " frames corrupt");
        if (r.disorder) report.failures.push_back(name + ": " + std::to_string(r.disorder) + " numbers out of order");
        if (!faulted[d] && (r.runs != 1 || r.reconnections != 0))
            report.failures.push_back(name + ": restarted without a fault");
        if (r.runs > 1 + r.reconnections)
            report.failures.push_back(name + ": numbers started again without a reconnection");
        for (const double back : r.backAfterS)
            if (back < 0) {
                const auto& process = processNotRunning[d];
                report.failures.push_back(name + ": no frame after its fault" +
                                          (process.empty() ? "" : "; its emulator " + process));
            }
    }
    for (std::size_t f = 0; f < options.faults.size(); ++f) {
        const auto& fault = options.faults[f];
        const auto& r = report.devices[static_cast<std::size_t>(fault.device)];
        if (fault.kind == Fault::Kind::Kill && r.backAfterS[slotOf[f]] > options.backWithinS)
            report.failures.push_back("device " + std::to_string(fault.device) + ": first frame " +
                                      std::to_string(r.backAfterS[slotOf[f]]) + " s after its process was up again");
        if (fault.kind == Fault::Kind::Pull && r.backAfterS[slotOf[f]] > options.backWithinS)
            report.failures.push_back("device " + std::to_string(fault.device) + ": first frame " +
                                      std::to_string(r.backAfterS[slotOf[f]]) + " s after the plug");
    }
    if (report.finalThreads != report.baselineThreads)
        report.failures.push_back("threads " + std::to_string(report.finalThreads) + ", baseline " +
                                  std::to_string(report.baselineThreads));
    if (report.finalDescriptors != report.baselineDescriptors)
        report.failures.push_back("descriptors " + std::to_string(report.finalDescriptors) + ", baseline " +
                                  std::to_string(report.baselineDescriptors));
    if (report.carriedBytesPerS < options.minCarriedShare * report.expectedBytesPerS)
        report.failures.push_back("carried " + std::to_string(report.carriedBytesPerS / 1e6) + " MB/s");
    if (report.outstandingMaxMiB > report.outstandingLimitMiB)
        report.failures.push_back("packet buffers out reached " + std::to_string(report.outstandingMaxMiB) +
                                  " MiB, more than the queues hold (" + std::to_string(report.outstandingLimitMiB) +
                                  " MiB)");
    if (options.durationS > options.settleS && report.heldRiseMiB > options.rssLimitMiB)
        report.failures.push_back("RSS less packet buffers rose " + std::to_string(report.heldRiseMiB) +
                                  " MiB after the first " + std::to_string(static_cast<int>(options.settleS)) + " s");
    return report;
}

std::string format(const Options& options, const Report& report) {
    std::ostringstream out;
    char line[384];
    if (!report.error.empty()) return "soak: " + report.error + "\nverdict: FAIL\n";
    std::snprintf(line, sizeof line, "%-3s %-16s %-10s %9s %5s %6s %8s %8s %8s %5s %8s %9s  %s\n", "dev", "address",
                  "profile", "frames", "runs", "lost", "dropped", "corrupt", "disorder", "reco", "fps", "MB/s",
                  "back after fault (s)");
    out << line;
    for (std::size_t d = 0; d < report.devices.size(); ++d) {
        const auto& r = report.devices[d];
        std::string back;
        for (const auto s : r.backAfterS) {
            char b[32];
            std::snprintf(b, sizeof b, "%s%.2f", back.empty() ? "" : " ", s);
            back += b;
        }
        std::snprintf(line, sizeof line, "%-3zu %-16s %-10s %9lld %5d %6lld %8lld %8lld %8lld %5d %8.2f %9.1f  %s\n", d,
                      r.address.c_str(), r.profile.c_str(), static_cast<long long>(r.frames), r.runs,
                      static_cast<long long>(r.lost), static_cast<long long>(r.dropped),
                      static_cast<long long>(r.corrupt), static_cast<long long>(r.disorder), r.reconnections,
                      r.seconds > 0 ? static_cast<double>(r.frames) / r.seconds : 0.0,
                      r.seconds > 0 ? static_cast<double>(r.bytes) / 1e6 / r.seconds : 0.0,
                      back.empty() ? "-" : back.c_str());
        out << line;
        if (r.perRun.size() > 1 || r.corrupt) {
            out << "    runs (frames, last number, dropped, lost, corrupt):";
            for (const auto& run : r.perRun)
                out << " [" << run.frames << " " << run.last << " " << run.dropped << " " << run.lost << " " << run.corrupt
                    << "]";
            out << "\n";
        }
        for (const auto& seen : r.corruptSeen) out << "    corrupt: " << seen << "\n";
    }
    out << "samples (s: RSS MiB, packet buffers pooled and out MiB, RSS less them MiB, threads, descriptors, MB/s):";
    for (const auto& s : report.samples) {
        std::snprintf(line, sizeof line, " [%.0f: %.1f %.1f %.1f %.1f %zu %zu %.1f]", s.atS, s.rssMiB, s.pooledMiB,
                      s.outstandingMiB, s.rssMiB - s.pooledMiB - s.outstandingMiB, s.threads, s.descriptors,
                      s.megabytesPerS);
        out << line;
    }
    out << "\n";
    std::snprintf(line, sizeof line,
                  "RSS less packet buffers rises %.3f MiB/min after %.0f s; packet buffers out at most %.1f MiB of "
                  "%.1f MiB the queues hold\n",
                  report.heldSlopeMiBPerMin, options.settleS, report.outstandingMaxMiB, report.outstandingLimitMiB);
    out << line;
    double load[1] = {0.0};
    const double loadNow = ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
    std::snprintf(line, sizeof line,
                  "carried %.1f MB/s against %d x %.0f fps x %ux%u NV12 (less faulted devices' time away) = %.1f MB/s "
                  "(%.1f%%); range after %.0f s: RSS %.2f MiB, RSS less packet buffers %.2f MiB (rise %.2f), packet buffers "
                  "%.2f MiB; "
                  "threads %zu -> %zu, descriptors %zu -> %zu; load %.2f\n",
                  report.carriedBytesPerS / 1e6, options.devices, static_cast<double>(options.fps), options.width,
                  options.height, report.expectedBytesPerS / 1e6,
                  100.0 * report.carriedBytesPerS / report.expectedBytesPerS, options.settleS, report.rssRangeMiB, report.heldRangeMiB, report.heldRiseMiB,
                  report.packetBufferRangeMiB,
                  report.baselineThreads, report.finalThreads, report.baselineDescriptors, report.finalDescriptors,
                  loadNow);
    out << line;
    for (const auto& failure : report.failures) out << "  " << failure << "\n";
    out << "verdict: " << (report.passed() ? "PASS" : "FAIL") << "\n";
    return out.str();
}

}  // namespace soak
