#pragma once

#include "utility/InternalApi.hpp"
// State of a DeviceBootloader and its request exchange on "__bootloader".

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "device/bootloader/BootloaderRecords.hpp"
#include "tavk/device/DeviceBootloader.hpp"
#include "tavk/device/ZiprailConnection.hpp"
#include "tavk/device/ZiprailStream.hpp"

namespace tavk {

/// Offsets and sizes travel in 32-bit fields: larger values are refused, never cut.
inline std::uint32_t field32(std::uint64_t value, const char* what) {
    if (value > 0xFFFFFFFFull) throw std::invalid_argument(fmt::format("{} {} does not fit in 32 bits", what, value));
    return static_cast<std::uint32_t>(value);
}

struct TAVK_INTERNAL_API DeviceBootloader::Impl {
    std::shared_ptr<ZiprailConnection> connection;
    DeviceInfo deviceInfo;
    bool embedded = false;
    Type type = Type::USB;
    std::atomic<bool> closed{false};
    std::thread watchdogThread;
    std::atomic<bool> watchdogRunning{true};
    std::thread monitorThread;
    // Ends the keep-alive's and the monitor's pauses early when the keep-alive stops.
    std::mutex pauseMutex;
    std::condition_variable pauseCv;
    std::mutex lastWatchdogPingTimeMtx;
    std::chrono::steady_clock::time_point lastWatchdogPingTime;
    std::optional<ZiprailStream> stream;
    bool allowFlashingBootloader = false;
    Version version{0, 0, 2};
    std::chrono::milliseconds responseTimeout{60000};

    static Version minVersion(const bootloader::MinVersion& v) { return Version(v.major, v.minor, v.patch); }

    /// Whether the connected bootloader knows request T.
    template <typename T>
    bool supports() const {
        return !(version < minVersion(T::VERSION));
    }

    template <typename T>
    void versionGate() const {
        const Version required = minVersion(T::VERSION);
        if (version < required) {
            throw std::runtime_error(fmt::format("Bootloader version {} required to send request '{}'. Current version {}",
                                                 required.toString(), T::NAME, version.toString()));
        }
    }

    template <typename T>
    bool sendRequest(const T& request) {
        if (!stream) return false;
        versionGate<T>();
        try {
            stream->write(&request, sizeof(T));
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    template <typename T>
    void sendRequestThrow(const T& request) {
        if (!stream) throw std::runtime_error("Couldn't send request. Stream is null");
        versionGate<T>();
        try {
            stream->write(&request, sizeof(T));
        } catch (const std::exception&) {
            throw std::runtime_error(std::string("Couldn't send ") + T::NAME + " request");
        }
    }

    // One packet, waiting at most the response time-out (a silent bootloader must not hang the
    // caller): ZiprailReadError with ZIP_RAIL_TIMEOUT then.
    bool receiveResponseData(std::vector<std::uint8_t>& data) {
        if (!stream) return false;
        data = stream->read(responseTimeout);
        return true;
    }

    template <typename T>
    static bool parseResponse(const std::vector<std::uint8_t>& data, T& response) {
        if (data.size() < sizeof(std::uint32_t)) return false;
        std::uint32_t id = 0;
        std::memcpy(&id, data.data(), sizeof id);
        if (id != static_cast<std::uint32_t>(response.cmd) || data.size() < sizeof(T)) return false;
        std::memcpy(static_cast<void*>(&response), data.data(), sizeof(T));
        return true;
    }

    template <typename T>
    bool receiveResponse(T& response) {
        if (!stream) return false;
        std::vector<std::uint8_t> data;
        if (!receiveResponseData(data)) return false;
        return parseResponse(data, response);
    }

    template <typename T>
    void receiveResponseThrow(T& response) {
        if (!stream) throw std::runtime_error("Couldn't receive response. Stream is null");
        std::vector<std::uint8_t> data;
        if (!receiveResponseData(data)) throw std::runtime_error(std::string("Couldn't receive ") + T::NAME + " response");
        if (!parseResponse(data, response))
            throw std::runtime_error(std::string("Couldn't parse ") + T::NAME + " response");
    }

    // Connection and keep-alive.
    void init(bool embeddedImage, const std::filesystem::path& pathToBootloader, std::optional<Type> wish,
              bool allowFlashing);
    void connectBooting(const std::filesystem::path& pathToBootloader, Type imageType);
    void openStream();
    Version requestVersion();
    void createWatchdog();
    void destroyWatchdog();
    void dropConnection();
    void close();

    // Bulk data and flashing.
    /// The next packet from the device; nothing when there is no stream.
    using PacketSource = std::function<std::optional<std::vector<std::uint8_t>>()>;
    using Sink = std::function<void(const std::uint8_t*, std::size_t)>;
    /// The device's answers to a flash write: progress updates until its completion.
    static Result flashAnswers(const PacketSource& next, const Progress& progress);
    /// The `count` data packets the device announced for a read of `size` bytes: the sink never
    /// gets more than `size` bytes.
    static Result readPackets(std::uint64_t size, std::uint32_t count, const PacketSource& next, const Sink& sink,
                              const Progress& progress);
    void writeBulk(const std::uint8_t* data, std::size_t size);
    Result flashTransfer(const std::uint8_t* data, std::size_t size, const Progress& progress);
    Result flashImage(const std::vector<std::uint8_t>& image, std::optional<bootloader::request::UpdateFlashEx2> ex2,
                      const Progress& progress);
    Result flashBootHeader(bootloader::request::UpdateFlashBootHeader header);
    Result readFlash(Memory memory, std::uint64_t offset, std::uint64_t size, const Sink& sink,
                     const Progress& progress);
};

}  // namespace tavk
