#pragma once

#include "tavk/utility/Export.hpp"
// The calibration of a rig of several devices: rigid transforms ("edges") between one camera of
// one device and one camera of another, checked, resolved per connected group of devices to one
// origin camera, and read from and written to a JSON file (lengths in centimetres there).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/Extrinsics.hpp"
#include "tavk/common/MultiDeviceExtrinsics.hpp"

namespace tavk::beta {

/// How one device's own calibration chooses its origin camera; filled by the caller of
/// MultiDeviceCalibrationHandler::validateLocalOrigin.
struct TAVK_API LocalCalibrationOrigin {
    /// Whether the device has a local calibration at all.
    bool available = false;
    /// Whether the local calibration knows a socket; empty counts as "no".
    std::function<bool(CameraBoardSocket)> hasSocket;
    /// The socket the local calibration treats as its origin when started from a socket;
    /// empty resolves to AUTO.
    std::function<CameraBoardSocket(CameraBoardSocket)> resolveOrigin;
    /// The rule the local calibration follows, for messages; may be null.
    const char* description = nullptr;
};

/// The checked graph of multi-device extrinsics. Edges are held in metres, sorted by
/// (fromDeviceId, fromSocket, toDeviceId, toCameraSocket). Every const member may be called from
/// several threads at once.
class TAVK_API MultiDeviceCalibrationHandler {
public:
    /// Normalizes the edges to metres, checks them and resolves the graph; throws
    /// std::invalid_argument on the first bad edge or on a cycle.
    explicit MultiDeviceCalibrationHandler(std::vector<MultiDeviceExtrinsics> edges);
    /// Reads the JSON file at `path` (one value from its start). An unopenable file throws
    /// std::runtime_error; malformed text throws the JSON parser's errors.
    explicit MultiDeviceCalibrationHandler(const std::filesystem::path& path);
    /// An independent copy of the checked graph.
    MultiDeviceCalibrationHandler(const MultiDeviceCalibrationHandler& other);
    /// Takes the graph over; `other` is left for destruction or assignment only.
    MultiDeviceCalibrationHandler(MultiDeviceCalibrationHandler&& other) noexcept;
    /// Replaces this graph with a copy of `other`'s.
    MultiDeviceCalibrationHandler& operator=(const MultiDeviceCalibrationHandler& other);
    /// Takes `other`'s graph over; `other` is left for destruction or assignment only.
    MultiDeviceCalibrationHandler& operator=(MultiDeviceCalibrationHandler&& other) noexcept;
    ~MultiDeviceCalibrationHandler();

    /// From {"graph": [edges]}; JSON access and type errors pass to the caller.
    static MultiDeviceCalibrationHandler fromJson(const nlohmann::json& value);
    /// {"graph": [edges]} with every length in centimetres.
    nlohmann::json toJson() const;
    /// Writes toJson() indented by 4 spaces plus a newline. The text goes to a temporary file
    /// beside `path` that replaces `path` only once it is completely written and closed, so a
    /// failure leaves any earlier file intact. Returns false on any failure; never throws for it.
    bool toJsonFile(const std::filesystem::path& path) const;

    /// The normalized, sorted edges (metres).
    const std::vector<MultiDeviceExtrinsics>& getGraph() const;
    /// The socket the device uses in the graph; empty when the device is not in it.
    std::optional<CameraBoardSocket> getDeviceSocket(const std::string& deviceId) const;
    /// The extrinsics (metres) from the device's camera to the origin camera of its group;
    /// empty for a device not in the graph. A socket other than the device's graph socket throws
    /// std::invalid_argument.
    std::optional<Extrinsics> getExtrinsicsToOrigin(const std::string& deviceId, CameraBoardSocket socket) const;
    /// Checks that the device's own calibration starts from the socket the graph uses for it;
    /// throws std::runtime_error otherwise. A device not in the graph passes.
    void validateLocalOrigin(const std::string& deviceId, const LocalCalibrationOrigin& origin) const;

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

/// `handler.toJson()`, for nlohmann::json's conversions.
TAVK_API void to_json(nlohmann::json& value, const MultiDeviceCalibrationHandler& handler);

}  // namespace tavk::beta
