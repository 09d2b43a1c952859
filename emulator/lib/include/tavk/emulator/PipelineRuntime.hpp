#pragma once
// The pipeline runtime of an emulated device: keeps the schema, asset table and asset storage
// the host sends, builds the emulated nodes of the schema, links them and runs each on its own
// thread. One runtime per device; the firmware's pipeline calls drive it and tests inspect it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/pipeline/PipelineSchema.hpp"
#include "tavk/pipeline/datatype/ADatatype.hpp"

namespace tavk::emulator {

class Firmware;

class PipelineRuntime {
public:
    PipelineRuntime(Firmware& firmware, const nlohmann::json& profile);
    ~PipelineRuntime();
    PipelineRuntime(const PipelineRuntime&) = delete;
    PipelineRuntime& operator=(const PipelineRuntime&) = delete;

    // ---- The steps the host drives (each throws std::runtime_error with the device's text) ----

    /// Takes the schema's JSON form and decodes every node's properties; a node name no
    /// emulated node has is kept and reported by build().
    void setSchema(const nlohmann::json& schema, int linkId);
    void setAssets(const nlohmann::json& assets);
    /// Reads exactly `size` bytes of the named host stream on the link into the asset storage.
    void readAssetStorage(int linkId, const std::string& stream, std::uint64_t size, int timeoutMs);
    /// (ready, message)
    std::pair<bool, std::string> ready() const;
    /// Makes the nodes and links them; (built, message).
    std::pair<bool, std::string> build();
    void start();
    /// Stops and removes the nodes (the link that sent the pipeline went away, or a test asks).
    void stop();

    // ---- Inspection ----

    bool running() const;
    /// When the running pipeline was started: the origin of its cameras' frame grid, so the
    /// sensors of one device expose together (as a hardware frame sync makes them) however
    /// late each camera's thread gets going.
    std::chrono::steady_clock::time_point startedAt() const;
    /// When every node of the running pipeline had done the work its first output must not wait
    /// for (a calibration rig's rendered views); waits for it, and gives none once `stop` is set.
    std::optional<std::chrono::steady_clock::time_point> waitPrepared(const std::atomic<bool>& stop) const;
    /// Whether a pipeline runs; one whose link went away (the host closed) is stopped first,
    /// as the device resets when its host leaves.
    bool refreshRunning();
    std::optional<PipelineSchema> schema() const;
    nlohmann::json assets() const;
    std::vector<std::uint8_t> assetStorage() const;
    /// Packet sizes in which the asset storage arrived.
    std::vector<std::uint32_t> assetPackets() const;
    /// Names of the nodes built for the current pipeline, by node id.
    std::vector<std::pair<std::int64_t, std::string>> nodes() const;

    /// Messages a node took in (camera controls, ...), as nodes report them.
    void recordReceived(std::int64_t nodeId, std::shared_ptr<ADatatype> message);
    std::vector<std::shared_ptr<ADatatype>> received(std::int64_t nodeId) const;
    /// Waits until a node has taken in at least `count` messages; false after the time-out.
    bool waitForReceived(std::int64_t nodeId, std::size_t count, std::chrono::milliseconds timeout) const;

    /// Golden packets: the ZiprailOut node of this stream writes these bytes verbatim, each as
    /// one packet, before its next message (or at once when idle), so a test can put exact wire
    /// bytes on a device stream.
    void injectPackets(const std::string& streamName, std::vector<std::vector<std::uint8_t>> packets);
    /// The injected packets of a stream not yet written, taken by its node.
    std::vector<std::vector<std::uint8_t>> takeInjectedPackets(const std::string& streamName);

    /// A node's properties record as it decoded them, in JSON form (nodes that describe
    /// themselves, such as the parsers, report at construction).
    void reportProperties(std::int64_t nodeId, nlohmann::json properties);
    std::optional<nlohmann::json> reportedProperties(std::int64_t nodeId) const;

    /// Free-form counters nodes keep for tests ("ZiprailOut:3:packets" and the like).
    void count(const std::string& key, std::int64_t amount = 1);
    std::int64_t counter(const std::string& key) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/// Adds the pipeline calls: isPipelineRunning, setPipelineSchema, setAssets,
/// readAssetStorageFromZiprail, waitForDeviceReady, buildPipeline, startPipeline.
void addPipelineCalls(Firmware& firmware);

}  // namespace tavk::emulator
