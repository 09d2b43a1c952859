#pragma once
// The bootloader personality of an emulated device: the request protocol on "__bootloader"
// (version, type, commit, user-bootloader flag from the profile's "bootloader" object), a flash
// model kept in a sparse file (so a power cycle keeps it), the configuration document stored as
// BSON, memory boot and USB ROM boot, keep-alives on "__watchdog" with expiry, and fault switches.
//
// Profile: "bootloader": {"version": "0.0.20", "type": "NETWORK", "commit": "...",
//                         "userBootloader": false, "watchdogExpiryMs": 0}

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavk/device/BoardConfig.hpp"
#include "tavk/link/ZiprailPublicDefines.h"

namespace tavk::emulator {

/// What the bootloader does instead of answering a request normally.
struct BootloaderFault {
    enum class Kind {
        None,
        WrongId,   // the answer carries another response id
        Resize,    // the answer is cut or padded to `size` bytes
        Silence,   // no answer at all (the link stays up)
        DropLink,  // the link drops (for bulk requests: after the first data packet)
        FullText,  // FlashComplete fails with a 64-character text without a zero byte
    };
    Kind kind = Kind::None;
    std::uint32_t size = 0;
    int times = -1;  // how many requests it applies to; -1: every one
};

/// One request as the bootloader received it, with the sizes of the data packets that followed.
struct BootloaderRequest {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> dataPackets;
};

/// What the last memory boot found in the image.
struct MemoryBootRecord {
    bool booted = false;
    std::string error;                  // why the image was refused; empty when it was not
    std::optional<BoardConfig> board;   // the board configuration of the boot block
    std::string imageKind, imageVariant, imageCommit;  // the test image's header
    std::uint32_t packets = 0;
    std::uint64_t bytes = 0;
};

class Bootloader {
public:
    struct Hooks {
        std::function<void(int linkId)> dropLink;
        /// The device restarts: it takes no more of the link's packets and its link library ends the
        /// link (dropLink when unset).
        std::function<void(int linkId)> endLink;
        /// The device leaves its bootloader: for a booted image, the state it comes up in;
        /// ZIP_RAIL_UNBOOTED after a USB ROM boot; ZIP_RAIL_BOOTLOADER for a bootloader image.
        std::function<void(ZiprailDeviceState_t state)> leave;
    };

    /// `profile` is the profile's "bootloader" object; `flashFile` empty: a temporary file.
    Bootloader(nlohmann::json profile, std::string flashFile, Hooks hooks);
    ~Bootloader();
    Bootloader(const Bootloader&) = delete;
    Bootloader& operator=(const Bootloader&) = delete;

    void attach(int linkId);
    void detachAll();
    /// A reset or power cycle: a bootloader booted from memory is gone, the flash stays.
    void reset();

    void setFault(std::uint32_t requestId, BootloaderFault fault);
    void clearFaults();
    /// Drops a link whose keep-alives stop for this long (0: never).
    void setWatchdogExpiry(int milliseconds);

    std::vector<BootloaderRequest> requests() const;
    void clearRequests();
    MemoryBootRecord lastMemoryBoot() const;
    std::vector<std::chrono::steady_clock::time_point> keepAlives() const;
    /// The running bootloader's version text and type (0 USB, 1 NETWORK).
    std::string version() const;
    int type() const;
    std::vector<std::uint8_t> readFlash(std::uint64_t offset, std::size_t size) const;
    /// Writes the flash directly, as a programmer on the board would.
    bool writeFlash(std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
    static constexpr std::uint64_t kFlashSize = 32ull * 1024 * 1024;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::emulator
