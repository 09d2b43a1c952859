#pragma once
// A soak and fault run: N emulated devices, each a tarvik-emulator process of its own, stream
// one camera output each into this process through a host queue. Every frame's sequence number
// is checked per device and run, and its contents against the checksum of the first frame of its
// profile (the devices see one still scene, so every frame of the devices of one profile carries
// the same pixels). RSS, threads and descriptors are sampled on a period; devices are killed
// (SIGKILL) and started again, frozen (SIGSTOP, then SIGCONT), or cut off the network (a cable
// pull: blackhole routes in the soak's own namespace) on a schedule. Each device plays a profile of its own (QRNC2
// devices boot from their bootloader, QRNC3/QRNC4 ones open through their gate). The host runs on the library's
// reconnection defaults unless the run sets the time-out and attempts its faults need. A device's camera drops what it
// cannot send in time and announces each gap on its log: a gap it announced is the device's drop, any other is a frame
// the host lost. Every run numbers from 0, so an announcement counts only for the run that streamed in the session it
// came in.

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

/// A fault on the schedule: device `device` at `atS` seconds after the start; a kill keeps the
/// device away `forS` seconds before its process starts again, a freeze or a pull lasts `forS`
/// seconds.
struct Fault {
    enum class Kind { Kill, Freeze, Pull } kind = Kind::Kill;
    int device = 0;
    double atS = 0.0;
    double forS = 2.0;
};

struct Options {
    int devices = 8;
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    float fps = 30.0f;
    double durationS = 600.0;
    double sampleS = 10.0;
    /// RSS is judged flat over the samples taken after this.
    double settleS = 60.0;
    double rssLimitMiB = 5.0;
    /// Longest wait from a killed device's process being up again, or a pulled one's plug, to its
    /// first frame.
    double backWithinS = 2.0;
    /// Longest wait for threads and descriptors to come back to their baseline at the end.
    double settleCountsS = 30.0;
    /// Frames the host queue holds per device. A blocking queue holds the link back when the
    /// reader falls behind (frames come late, none is lost); else the queue drops its oldest,
    /// and a drop counts as a lost frame.
    unsigned queueSize = 30;
    bool blockingQueue = true;
    /// The verdict wants at least this share of devices x fps x frame size carried.
    double minCarriedShare = 0.95;
    std::string emulatorProgram;
    /// Device d plays profiles[d % size]: one profile for all, or one per device in turn.
    std::vector<std::string> profiles = {"qrnc2-poe"};
    /// TARVIK_RECONNECT_TIMEOUT for the run (0: the library's default); a device away longer
    /// than it after the host noticed the loss is not searched for.
    int reconnectTimeoutMs = 0;
    /// Reconnection attempts per loss (the library's default is 1).
    int reconnectAttempts = 1;
    std::vector<Fault> faults;
    /// Where the devices' output and the run's profile go; empty makes a folder in /tmp.
    std::string workDir;
    bool quiet = false;
};

/// One run of a device's pipeline: its numbers from 0 to `last`, each received or missing.
struct RunResult {
    std::int64_t frames = 0;
    std::int64_t last = -1;     // the highest number received
    std::int64_t dropped = 0;   // missing, announced by the device
    std::int64_t lost = 0;      // missing, not announced: lost by the host
    std::int64_t corrupt = 0;
};

struct DeviceResult {
    std::string address;
    std::string profile;
    std::int64_t frames = 0;
    std::int64_t lost = 0;       // gaps in the numbers of one run, and frames missing at a run's start, the device did not announce
    std::int64_t dropped = 0;    // the same gaps, announced by the device as its own drops
    std::int64_t announced = 0;  // frames the device announced as dropped
    std::int64_t duringPull = 0; // frames that came while the device was pulled (after a second's grace)
    std::int64_t corrupt = 0;    // wrong size, type or checksum
    std::int64_t disorder = 0;   // a number repeated
    int runs = 0;                // runs of numbers from 0: one, plus one per restart of the pipeline
    int reconnections = 0;
    std::uint64_t bytes = 0;
    double seconds = 0.0;        // from its first frame to its last
    /// Per fault on this device: seconds from the process up again (kill), resumed (freeze) or
    /// plugged (pull) to the first frame after it; negative when none came.
    std::vector<double> backAfterS;
    std::vector<RunResult> perRun;
    /// How the first few corrupt frames differed from the first frame, for the report.
    std::vector<std::string> corruptSeen;
};

struct Sample {
    double atS = 0.0;
    double rssMiB = 0.0;
    double pooledMiB = 0.0;       // the link's idle packet buffers, a bounded cache inside the RSS
    double outstandingMiB = 0.0;  // packet buffers out: in flight or held by frames in the queues
    double mallocInUseMiB = 0.0;  // what the allocator has handed out, mapped blocks included
    double mallocFreeMiB = 0.0;   // free memory the allocator's arenas keep
    std::size_t threads = 0;
    std::size_t descriptors = 0;
    double megabytesPerS = 0.0;  // carried since the previous sample
};

struct Report {
    std::vector<DeviceResult> devices;
    std::vector<Sample> samples;
    std::size_t baselineThreads = 0, baselineDescriptors = 0;
    std::size_t finalThreads = 0, finalDescriptors = 0;
    double rssRangeMiB = 0.0;  // over the samples after the settle time
    /// The same for RSS less the packet buffers (pooled and out). The packet buffers are 3 MiB
    /// each at 1080p and move with the streams (a burst leaves some in the pool, a frozen device's
    /// age out); they are bounded by the pool and the queues, and their own range is printed beside.
    double heldRangeMiB = 0.0;
    /// What the verdict judges: the rise of RSS less packet buffers after the settle time, the
    /// median of the last quarter of the samples less that of the first (memory a lost session
    /// gives back is no leak).
    double heldRiseMiB = 0.0;
    double packetBufferRangeMiB = 0.0;
    /// The rise of RSS less packet buffers after the settle time, MiB a minute (least squares).
    double heldSlopeMiBPerMin = 0.0;
    /// Packet buffers out can be no more than what the queues hold, in flight included: a buffer
    /// taken and never given back shows here, not in the RSS less packet buffers.
    double outstandingLimitMiB = 0.0;
    double outstandingMaxMiB = 0.0;
    double carriedBytesPerS = 0.0;
    double expectedBytesPerS = 0.0;  // devices x fps x frame size, less the faulted devices' time away
    std::vector<std::string> failures;  // why the verdict is FAIL; empty for PASS
    std::string error;                  // the run could not be made
    bool passed() const { return error.empty() && failures.empty(); }
};

/// Runs the soak; sets the session's reconnection settings of this process first, so call it
/// before anything else opens a device.
Report run(const Options& options);

/// One table row per device, the samples, the figures and the verdict.
std::string format(const Options& options, const Report& report);

/// "kill:D@T[+S]", "freeze:D@T+S" or "pull:D@T+S" (device, seconds); throws std::invalid_argument.
Fault parseFault(const std::string& text);

/// "A" or "A,B,..." into profile names; throws std::invalid_argument for an empty name.
std::vector<std::string> parseProfiles(const std::string& text);

}  // namespace soak
