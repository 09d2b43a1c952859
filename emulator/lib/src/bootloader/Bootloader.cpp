// The bootloader personality: one thread per link serving "__bootloader", one reading "__watchdog".
#include "tavk/emulator/Bootloader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <thread>

#include "BootBlockCheck.hpp"
#include "LinkSockets.hpp"
#include "TestImageHeader.hpp"
#include "bootloader/BulkData.hpp"
#include "device/bootloader/BootloaderRecords.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/link/Ziprail.h"
#include "tavk/link/ZiprailStreamWait.h"

namespace tavk::emulator {
namespace {

namespace rq = bootloader::request;
namespace rs = bootloader::response;
using Clock = std::chrono::steady_clock;
constexpr int kPollMs = 20;
// The keep-alive reader's wait is short: a restart waits for it to leave the link before the
// link drops, and the host's memory boot or ROM boot lasts until then.
constexpr int kWatchdogPollMs = 2;
// The most a restart waits for the link to answer what the device already took.
constexpr int kAnswersSentMs = 500;
constexpr std::uint32_t kReadPacket = 1024 * 1024;  // flash reads go back in 1 MiB packets

struct Version3 {
    unsigned major = 0, minor = 0, patch = 0;
    bool atLeast(const bootloader::MinVersion& v) const {
        if (major != v.major) return major > v.major;
        if (minor != v.minor) return minor > v.minor;
        return patch >= v.patch;
    }
};

Version3 parseVersion(const std::string& text) {
    Version3 v;
    std::sscanf(text.c_str(), "%u.%u.%u", &v.major, &v.minor, &v.patch);
    return v;
}

template <typename T>
std::vector<std::uint8_t> bytesOf(const T& record) {
    std::vector<std::uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &record, sizeof(T));
    return out;
}

template <std::size_t N>
void putText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The minimum version of each request id, so an older bootloader ignores what it does not know.
std::optional<bootloader::MinVersion> minimumOf(std::uint32_t id) {
    switch (static_cast<rq::Command>(id)) {
        case rq::Command::USB_ROM_BOOT: return rq::UsbRomBoot::VERSION;
        case rq::Command::UPDATE_FLASH: return rq::UpdateFlash::VERSION;
        case rq::Command::GET_BOOTLOADER_VERSION: return rq::GetBootloaderVersion::VERSION;
        case rq::Command::BOOT_MEMORY: return rq::BootMemory::VERSION;
        case rq::Command::UPDATE_FLASH_EX_2: return rq::UpdateFlashEx2::VERSION;
        case rq::Command::GET_BOOTLOADER_TYPE: return rq::GetBootloaderType::VERSION;
        case rq::Command::SET_BOOTLOADER_CONFIG: return rq::SetBootloaderConfig::VERSION;
        case rq::Command::GET_BOOTLOADER_CONFIG: return rq::GetBootloaderConfig::VERSION;
        case rq::Command::GET_BOOTLOADER_COMMIT: return rq::GetBootloaderCommit::VERSION;
        case rq::Command::UPDATE_FLASH_BOOT_HEADER: return rq::UpdateFlashBootHeader::VERSION;
        case rq::Command::READ_FLASH: return rq::ReadFlash::VERSION;
        case rq::Command::GET_APPLICATION_DETAILS: return rq::GetApplicationDetails::VERSION;
        case rq::Command::GET_MEMORY_DETAILS: return rq::GetMemoryDetails::VERSION;
        case rq::Command::IS_USER_BOOTLOADER: return rq::IsUserBootloader::VERSION;
    }
    return std::nullopt;
}

}  // namespace

struct Bootloader::Impl {
    // Profile and running bootloader.
    Version3 profileVersion;
    int profileType = 0;
    std::string profileCommit;
    bool userBootloader = false;
    std::optional<std::pair<int, Version3>> memoryBooted;  // type and version of a bootloader booted from memory
    Hooks hooks;
    std::atomic<int> watchdogExpiryMs{0};

    // The device's memory that requests' data packets are received into, as a real bootloader
    // receives into its DDR: kept from one request and boot to the next, so receiving an image
    // faults no fresh pages in. Taken when a host first connects.
    std::once_flag receiveMemoryTaken;
    ZiprailReceiveMemory_t* receiveMemory = nullptr;

    // Flash.
    std::string flashPath;
    bool ownsFlash = false;
    int flashFd = -1;

    mutable std::mutex mutex;
    std::map<std::uint32_t, BootloaderFault> faults;
    std::vector<BootloaderRequest> requests;
    std::size_t requestsDropped = 0;  // requests forgotten by keepRecent: indexes stay stable
    MemoryBootRecord lastBoot;
    std::vector<Clock::time_point> keepAlives;

    // A long-running device keeps only its recent records. Caller holds the mutex.
    template <typename T>
    static void keepRecent(std::vector<T>& records, std::size_t& dropped) {
        constexpr std::size_t kMaxRecords = 4096;
        if (records.size() < kMaxRecords) return;
        const std::size_t forget = records.size() / 2;
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(forget));
        dropped += forget;
    }

    struct Link {
        int linkId;
        std::atomic<bool> stop{false};
        // A memory boot's request is in: the device restarts once the image is, and its
        // keep-alive reader stays out of the link library until then (see watchLink). The time of
        // the image's latest packet stands in for the keep-alives meanwhile.
        std::atomic<bool> restartAhead{false};
        std::atomic<Clock::rep> imageLife{0};
        std::atomic<int> running{2};  // the server and the watchdog thread, until each returns
        std::thread server, watchdog;
    };
    std::mutex linksMutex;
    std::vector<std::unique_ptr<Link>> links;

    Version3 runningVersion() const {
        std::lock_guard<std::mutex> lock(mutex);
        return memoryBooted ? memoryBooted->second : profileVersion;
    }
    int runningType() const {
        std::lock_guard<std::mutex> lock(mutex);
        return memoryBooted ? memoryBooted->first : profileType;
    }
    std::string commit() const {
        std::lock_guard<std::mutex> lock(mutex);
        return memoryBooted ? std::string("memory-booted") : profileCommit;
    }

    std::optional<BootloaderFault> takeFault(std::uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = faults.find(id);
        if (it == faults.end()) return std::nullopt;
        BootloaderFault fault = it->second;
        if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
        return fault;
    }

    // ---- Flash ----
    bool flashRead(std::uint64_t offset, std::uint8_t* out, std::size_t size) const {
        if (offset + size > kFlashSize) return false;
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pread(flashFd, out + done, size - done, static_cast<off_t>(offset + done));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool flashWrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
        if (offset + size > kFlashSize) return false;
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(flashFd, data + done, size - done, static_cast<off_t>(offset + done));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    std::int64_t configOffset(std::int64_t requested) const {
        if (requested >= 0) return requested;
        return bootloader::regionOffset(static_cast<bootloader::Type>(runningType()),
                                        bootloader::Section::BOOTLOADER_CONFIG);
    }

    // The largest document the configuration region holds after its 4-byte size.
    std::size_t configCapacity() const {
        return static_cast<std::size_t>(bootloader::regionSize(static_cast<bootloader::Type>(runningType()),
                                                               bootloader::Section::BOOTLOADER_CONFIG)) -
               4;
    }

    // ---- Serving ----
    struct Channel {
        int linkId;
        streamId_t id;
        Link& link;
    };

    bool write(Channel& c, const std::vector<std::uint8_t>& bytes) {
        return ZiprailWriteData(c.id, bytes.data(), static_cast<int32_t>(bytes.size())) == ZIP_RAIL_SUCCESS;
    }

    // Answers a response record, unless a fault says otherwise; false when the link is gone.
    // `faulted` tells the caller that the answer was not the normal one (no data follows then).
    template <typename T>
    bool answer(Channel& c, std::uint32_t requestId, T record, bool* faulted = nullptr) {
        auto bytes = bytesOf(record);
        if (const auto fault = takeFault(requestId)) {
            if (faulted) *faulted = true;
            switch (fault->kind) {
                case BootloaderFault::Kind::WrongId: {
                    const std::uint32_t other = 0x7F;
                    std::memcpy(bytes.data(), &other, 4);
                    break;
                }
                case BootloaderFault::Kind::Resize: bytes.resize(fault->size, 0xAB); break;
                case BootloaderFault::Kind::Silence:
                    return true;
                case BootloaderFault::Kind::DropLink:
                    if (hooks.dropLink) hooks.dropLink(c.linkId);
                    return false;
                case BootloaderFault::Kind::FullText:
                    if constexpr (std::is_same_v<T, rs::FlashComplete>) {
                        record.success = 0;
                        std::memset(record.errorMsg, 'E', sizeof record.errorMsg);
                        bytes = bytesOf(record);
                    }
                    break;
                case BootloaderFault::Kind::None: break;
            }
        }
        return write(c, bytes);
    }

    // Reads `count` data packets of `total` bytes; empty on a link failure, no bytes on a wrong amount.
    std::optional<BulkData> readData(Channel& c, std::uint32_t total, std::uint32_t count, std::size_t requestIndex,
                                     bool dropAfterFirst) {
        BulkData data;
        for (std::uint32_t i = 0; i < count; ++i) {
            streamPacketDesc_t packet{};
            ZiprailError_t rc;
            do {
                const LinkRead read(c.linkId);
                if (!read.allowed()) return std::nullopt;
                rc = ZiprailReadMoveDataWithTimeout(c.id, &packet, kPollMs);
            } while (rc == ZIP_RAIL_TIMEOUT && !c.link.stop && linkPresent(c.linkId));
            if (rc != ZIP_RAIL_SUCCESS) return std::nullopt;
            c.link.imageLife = Clock::now().time_since_epoch().count();
            data.add(packet.data, packet.length);
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (requestIndex >= requestsDropped && requestIndex - requestsDropped < requests.size())
                    requests[requestIndex - requestsDropped].dataPackets.push_back(packet.length);
            }
            if (dropAfterFirst) {
                if (hooks.dropLink) hooks.dropLink(c.linkId);
                return std::nullopt;
            }
        }
        if (data.size() != total) return BulkData{};
        return data;
    }

    bool dropFaultFor(std::uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = faults.find(id);
        if (it == faults.end() || it->second.kind != BootloaderFault::Kind::DropLink) return false;
        if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
        return true;
    }

    rs::FlashComplete complete(bool ok, const std::string& error) {
        rs::FlashComplete done;
        done.success = ok ? 1 : 0;
        putText(done.errorMsg, error);
        return done;
    }

    // A flash write with four progress updates, then its completion.
    bool flashWithProgress(Channel& c, std::uint32_t requestId, std::uint64_t offset,
                           std::span<const std::uint8_t> data, std::uint64_t limit) {
        if (offset + data.size() > limit) return answer(c, requestId, complete(false, "Data beyond the memory region"));
        const std::size_t quarter = (data.size() + 3) / 4;
        for (int i = 1; i <= 4; ++i) {
            const std::size_t begin = std::min(data.size(), quarter * (i - 1));
            const std::size_t end = std::min(data.size(), quarter * i);
            if (!flashWrite(offset + begin, data.data() + begin, end - begin))
                return answer(c, requestId, complete(false, "Flash write failed"));
            rs::FlashStatusUpdate update;
            update.progress = static_cast<float>(i) / 4.0f;
            if (!write(c, bytesOf(update))) return false;
        }
        return answer(c, requestId, complete(true, ""));
    }

    void memoryBoot(Channel& c, std::span<const std::uint8_t> image, std::uint32_t packets) {
        MemoryBootRecord record;
        record.packets = packets;
        record.bytes = image.size();
        ZiprailDeviceState_t next = ZIP_RAIL_BOOTLOADER;
        const auto direct = testfw::parseHeader(image.data(), image.size());
        if (direct && direct->kind.rfind("bootloader-", 0) == 0) {
            if (!testfw::verifyImage(image.data(), image.size())) {
                record.error = "bootloader image does not check out";
            } else {
                record.booted = true;
                record.imageKind = direct->kind;
                record.imageVariant = direct->variant;
                record.imageCommit = direct->commit;
                std::lock_guard<std::mutex> lock(mutex);
                memoryBooted = std::make_pair(direct->kind == "bootloader-eth" ? 1 : 0, parseVersion(direct->variant));
            }
        } else {
            record.error = decodeBootBlock(image, &record.board);
            if (record.error.empty()) {
                const std::size_t words = static_cast<std::size_t>(image[45]) | static_cast<std::size_t>(image[46]) << 8;
                const std::size_t start = 47 + words * 4;
                const auto header = start < image.size() ? testfw::parseHeader(image.data() + start, image.size() - start)
                                                         : std::nullopt;
                if (!header || !testfw::verifyImage(image.data() + start, image.size() - start)) {
                    record.error = "no valid image after the boot block";
                } else {
                    record.booted = true;
                    record.imageKind = header->kind;
                    record.imageVariant = header->variant;
                    record.imageCommit = header->commit;
                    next = record.board->nonExclusiveMode ? ZIP_RAIL_BOOTED_NON_EXCLUSIVE : ZIP_RAIL_BOOTED;
                }
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            lastBoot = record;
        }
        // The device restarts into the image (or, refusing it, into its bootloader): the link drops.
        if (record.booted && hooks.leave) hooks.leave(next);
        restartDropping(c.linkId);
    }

    // A restarting device stops reading before its link drops: the link's other read (the
    // keep-alive reader's, kWatchdogPollMs at most, and none once a memory boot's request is in)
    // leaves the link library instead of failing when the link ends. The link then ends from the
    // device's receiving side, so what its link library still owes the host (the answer to a
    // keep-alive stream the host opens as the device restarts) is not written into a socket
    // already shut. Before that, the device answers what it took: the image's last packet can be
    // read before the link has answered its write, and a restart ahead of that answer would fail
    // the host's last write.
    void restartDropping(int linkId) {
        markLinkEnded(linkId);
        waitForLinkReads(linkId, std::chrono::milliseconds(100));
        ZiprailWaitForAnswersSent(static_cast<linkId_t>(linkId), kAnswersSentMs);
        if (hooks.endLink)
            hooks.endLink(linkId);
        else if (hooks.dropLink)
            hooks.dropLink(linkId);
    }

    // Serves one request; false ends the link's service.
    bool serve(Channel& c, const std::vector<std::uint8_t>& request) {
        if (request.size() < 4) return true;
        std::uint32_t id = 0;
        std::memcpy(&id, request.data(), 4);
        std::size_t index;
        {
            std::lock_guard<std::mutex> lock(mutex);
            keepRecent(requests, requestsDropped);
            requests.push_back({id, request, {}});
            index = requestsDropped + requests.size() - 1;
        }
        const auto minimum = minimumOf(id);
        if (!minimum || !runningVersion().atLeast(*minimum)) return true;  // unknown here: ignored
        auto as = [&](auto record) {
            if (request.size() >= sizeof(record)) std::memcpy(&record, request.data(), sizeof(record));
            return record;
        };
        switch (static_cast<rq::Command>(id)) {
            case rq::Command::GET_BOOTLOADER_VERSION: {
                const auto v = runningVersion();
                rs::BootloaderVersion r;
                r.major = v.major;
                r.minor = v.minor;
                r.patch = v.patch;
                return answer(c, id, r);
            }
            case rq::Command::GET_BOOTLOADER_TYPE: {
                rs::BootloaderType r;
                r.type = static_cast<bootloader::Type>(runningType());
                return answer(c, id, r);
            }
            case rq::Command::GET_BOOTLOADER_COMMIT: {
                rs::BootloaderCommit r;
                const std::string text = commit();
                std::memcpy(r.commitStr, text.data(), std::min<std::size_t>(text.size(), sizeof r.commitStr));
                return answer(c, id, r);
            }
            case rq::Command::IS_USER_BOOTLOADER: {
                rs::IsUserBootloader r;
                r.isUserBootloader = userBootloader ? 1 : 0;
                return answer(c, id, r);
            }
            case rq::Command::USB_ROM_BOOT:
                if (hooks.leave) hooks.leave(ZIP_RAIL_UNBOOTED);
                restartDropping(c.linkId);
                return false;
            case rq::Command::BOOT_MEMORY: {
                const auto r = as(rq::BootMemory{});
                c.link.imageLife = Clock::now().time_since_epoch().count();
                c.link.restartAhead = true;
                auto data = readData(c, r.totalSize, r.numPackets, index, dropFaultFor(id));
                if (!data) return false;
                memoryBoot(c, data->bytes(), r.numPackets);
                return false;
            }
            case rq::Command::UPDATE_FLASH:
            case rq::Command::UPDATE_FLASH_EX_2: {
                std::uint64_t offset = 0;
                std::uint32_t total = 0, count = 0;
                std::uint64_t limit = kFlashSize;
                if (id == static_cast<std::uint32_t>(rq::Command::UPDATE_FLASH)) {
                    const auto r = as(rq::UpdateFlash{});
                    const auto type = static_cast<bootloader::Type>(runningType());
                    offset = bootloader::regionOffset(type, bootloader::Section::BOOTLOADER);
                    limit = offset + bootloader::regionSize(type, bootloader::Section::BOOTLOADER);
                    total = r.totalSize;
                    count = r.numPackets;
                } else {
                    const auto r = as(rq::UpdateFlashEx2{});
                    offset = r.offset;
                    total = r.totalSize;
                    count = r.numPackets;
                    if (r.memory == bootloader::Memory::EMMC) limit = 0;
                }
                auto data = readData(c, total, count, index, dropFaultFor(id));
                if (!data) return false;
                if (limit == 0) return answer(c, id, complete(false, "Memory not available"));
                const auto bytes = data->bytes();
                if (bytes.empty()) return answer(c, id, complete(false, "Data size does not match the request"));
                return flashWithProgress(c, id, offset, bytes, limit);
            }
            case rq::Command::UPDATE_FLASH_BOOT_HEADER: {
                const bool ok = flashWrite(0, request.data(), std::min<std::size_t>(request.size(), 40));
                return answer(c, id, complete(ok, ok ? "" : "Flash write failed"));
            }
            case rq::Command::SET_BOOTLOADER_CONFIG: {
                const auto r = as(rq::SetBootloaderConfig{});
                const std::int64_t offset = configOffset(r.offset);
                if (r.clearConfig != 0) {
                    const std::vector<std::uint8_t> erased(4, 0xFF);
                    const bool ok = flashWrite(offset, erased.data(), erased.size());
                    return answer(c, id, complete(ok, ok ? "" : "Flash write failed"));
                }
                auto data = readData(c, r.totalSize, r.numPackets, index, dropFaultFor(id));
                if (!data) return false;
                const auto bytes = data->bytes();
                try {
                    if (!nlohmann::json::from_bson(bytes.begin(), bytes.end(), true, true).is_object())
                        throw std::runtime_error("no object");
                } catch (const std::exception&) {
                    return answer(c, id, complete(false, "Configuration is not a BSON document"));
                }
                if (bytes.size() > configCapacity()) return answer(c, id, complete(false, "Configuration too large"));
                std::vector<std::uint8_t> stored(4);
                const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
                std::memcpy(stored.data(), &size, 4);
                stored.insert(stored.end(), bytes.begin(), bytes.end());
                const bool ok = flashWrite(offset, stored.data(), stored.size());
                return answer(c, id, complete(ok, ok ? "" : "Flash write failed"));
            }
            case rq::Command::GET_BOOTLOADER_CONFIG: {
                const auto r = as(rq::GetBootloaderConfig{});
                const std::int64_t offset = configOffset(r.offset);
                std::uint32_t size = 0;
                rs::GetBootloaderConfig head;
                std::vector<std::uint8_t> document;
                if (flashRead(offset, reinterpret_cast<std::uint8_t*>(&size), 4) && size != 0 && size != 0xFFFFFFFF &&
                    size <= configCapacity()) {
                    document.resize(size);
                    flashRead(offset + 4, document.data(), size);
                    head.success = 1;
                    head.totalSize = size;
                    head.numPackets = 1;
                } else {
                    putText(head.errorMsg, "No bootloader configuration stored");
                }
                bool faulted = false;
                if (!answer(c, id, head, &faulted)) return false;
                if (head.success && !faulted) return write(c, document);
                return true;
            }
            case rq::Command::READ_FLASH: {
                const auto r = as(rq::ReadFlash{});
                rs::ReadFlash head;
                const bool inside = r.memory != bootloader::Memory::EMMC &&
                                    static_cast<std::uint64_t>(r.offset) + r.totalSize <= kFlashSize;
                if (!inside) {
                    putText(head.errorMsg, "Region beyond the memory");
                    return answer(c, id, head);
                }
                head.success = 1;
                head.totalSize = r.totalSize;
                head.numPackets = r.totalSize == 0 ? 0 : (r.totalSize - 1) / kReadPacket + 1;
                bool faulted = false;
                if (!answer(c, id, head, &faulted)) return false;
                if (faulted) return true;
                for (std::uint32_t sent = 0; sent < r.totalSize;) {
                    const std::uint32_t n = std::min(kReadPacket, r.totalSize - sent);
                    std::vector<std::uint8_t> packet(n);
                    flashRead(r.offset + sent, packet.data(), n);
                    if (!write(c, packet)) return false;
                    sent += n;
                }
                return true;
            }
            case rq::Command::GET_APPLICATION_DETAILS: {
                const auto r = as(rq::GetApplicationDetails{});
                rs::ApplicationDetails details;
                if (r.memory == bootloader::Memory::EMMC) {
                    putText(details.errorMsg, "Memory not available");
                    return answer(c, id, details);
                }
                details.success = 1;
                const auto offset = bootloader::regionOffset(static_cast<bootloader::Type>(runningType()),
                                                             bootloader::Section::APPLICATION);
                std::vector<std::uint8_t> head(testfw::IMAGE_HEADER_SIZE);
                flashRead(offset, head.data(), head.size());
                if (const auto h = testfw::parseHeader(head.data(), head.size())) {
                    details.hasApplication = 1;
                    details.hasFirmwareVersion = 1;
                    putText(details.firmwareVersionStr, h->commit);
                    details.hasApplicationName = 1;
                    putText(details.applicationNameStr, h->kind);
                }
                return answer(c, id, details);
            }
            case rq::Command::GET_MEMORY_DETAILS: {
                const auto r = as(rq::GetMemoryDetails{});
                rs::MemoryDetails details;
                if (r.memory != bootloader::Memory::EMMC) {
                    details.hasMemory = 1;
                    details.memorySize = static_cast<std::int64_t>(kFlashSize);
                    putText(details.description, "emulated SPI NOR flash");
                }
                return answer(c, id, details);
            }
        }
        return true;
    }

    void serveLink(Link& link) {
        streamId_t id = INVALID_STREAM_ID;
        while (!link.stop && id == INVALID_STREAM_ID) {
            id = waitForHostStream(link.linkId, "__bootloader", 100);
            if (!linkPresent(link.linkId)) return;
        }
        if (id == INVALID_STREAM_ID) return;
        id = ZiprailOpenStream(static_cast<linkId_t>(link.linkId), "__bootloader", bootloader::kBulkPacketSize);
        if (id == INVALID_STREAM_ID) return;
        // A request's data packets land one after another in one buffer, read there without a
        // copy. The sizes are the host's word: no more than the flash holds is taken up front.
        ZiprailSetReceivePlanner(id, planBulkData, kFlashSize);
        std::call_once(receiveMemoryTaken, [this] { receiveMemory = ZiprailReceiveMemoryCreate(kFlashSize); });
        if (receiveMemory != nullptr) ZiprailSetReceiveMemory(id, receiveMemory);
        Channel c{link.linkId, id, link};
        while (!link.stop) {
            std::vector<std::uint8_t> request;
            {
                // The read and its release, both inside the link library while counted.
                const LinkRead read(link.linkId);
                if (!read.allowed()) return;
                streamPacketDesc_t* packet = nullptr;
                const ZiprailError_t rc = ZiprailReadDataWithTimeout(id, &packet, kPollMs);
                if (rc == ZIP_RAIL_TIMEOUT && linkPresent(link.linkId)) continue;
                if (rc != ZIP_RAIL_SUCCESS) return;
                request.assign(packet->data, packet->data + packet->length);
                if (ZiprailReleaseData(id) != ZIP_RAIL_SUCCESS) return;
            }
            if (!serve(c, request)) return;
        }
    }

    // Whether the watchdog expires on a host last heard from at `life`.
    bool expired(Clock::time_point life) const {
        const int expiry = watchdogExpiryMs;
        return expiry > 0 && Clock::now() - life > std::chrono::milliseconds(expiry);
    }

    void watchLink(Link& link) {
        streamId_t id = INVALID_STREAM_ID;
        while (!link.stop && id == INVALID_STREAM_ID) {
            id = waitForHostStream(link.linkId, "__watchdog", 100);
            if (!linkPresent(link.linkId)) return;
        }
        if (id == INVALID_STREAM_ID) return;
        auto last = Clock::now();
        while (!link.stop) {
            if (link.restartAhead) {
                // The restart that follows the image waits for the link's reads to leave the
                // library: one read waiting there would hold the link's drop, and the host's boot,
                // up to its poll. Keep-alives that come meanwhile wait in the stream.
                if (!linkPresent(link.linkId)) return;  // ended, or gone from the library
                const auto life = std::max(last, Clock::time_point(Clock::duration(link.imageLife.load())));
                if (!expired(life)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchdogPollMs));
                    continue;
                }
                // No packet of the image for the watchdog's time: a host that stalls in its image
                // but keeps its keep-alives coming is still there, so the stream is read as
                // usual before the watchdog expires.
            }
            ZiprailError_t rc = ZIP_RAIL_ERROR;
            bool finalPacket = false;
            {
                // The read and its release, both inside the link library while counted.
                const LinkRead read(link.linkId);
                if (!read.allowed()) return;
                streamPacketDesc_t* packet = nullptr;
                rc = ZiprailReadDataWithTimeout(id, &packet, kWatchdogPollMs);
                if (rc == ZIP_RAIL_SUCCESS) {
                    finalPacket = packet->length >= 1 && packet->data[0] == 1;
                    if (ZiprailReleaseData(id) != ZIP_RAIL_SUCCESS) return;
                }
            }
            if (rc == ZIP_RAIL_SUCCESS) {
                last = Clock::now();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    std::size_t droppedKeepAlives = 0;
                    keepRecent(keepAlives, droppedKeepAlives);
                    keepAlives.push_back(last);
                }
                if (finalPacket) {
                    // The host leaves: acknowledge, so its keep-alive thread need not wait.
                    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(link.linkId), "__watchdog", 64);
                    const std::uint8_t ack[4] = {1, 0, 0, 0};
                    if (out != INVALID_STREAM_ID) ZiprailWriteData(out, ack, sizeof ack);
                }
                continue;
            }
            if (rc != ZIP_RAIL_TIMEOUT || !linkPresent(link.linkId)) return;
            if (expired(last)) {
                if (hooks.dropLink) hooks.dropLink(link.linkId);
                return;
            }
        }
    }
};

Bootloader::Bootloader(nlohmann::json profile, std::string flashFile, Hooks hooks) : impl(std::make_unique<Impl>()) {
    if (!profile.is_object()) profile = nlohmann::json::object();
    impl->profileVersion = parseVersion(profile.value("version", std::string("0.0.29")));
    const std::string type = profile.value("type", std::string("NETWORK"));
    if (type != "USB" && type != "NETWORK") throw std::runtime_error("unknown bootloader type '" + type + "' in profile");
    impl->profileType = type == "NETWORK" ? 1 : 0;
    impl->profileCommit = profile.value("commit", std::string("0123456789abcdef0123456789abcdef01234567"));
    impl->userBootloader = profile.value("userBootloader", false);
    impl->watchdogExpiryMs = profile.value("watchdogExpiryMs", 0);
    impl->hooks = std::move(hooks);
    impl->ownsFlash = flashFile.empty();
    if (impl->ownsFlash) {
        // The name goes as soon as the file is open: an emulator that is killed or exits
        // without its destructors leaves nothing behind in /tmp.
        char pattern[] = "/tmp/tarvik_emulated_flash_XXXXXX";
        impl->flashFd = mkostemp(pattern, O_CLOEXEC);
        impl->flashPath = pattern;
        if (impl->flashFd >= 0) ::unlink(pattern);
    } else {
        impl->flashPath = flashFile;
        impl->flashFd = open(flashFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    // Sparse: only what is written takes space; unwritten flash reads as zeros.
    if (impl->flashFd < 0 || ftruncate(impl->flashFd, static_cast<off_t>(kFlashSize)) != 0)
        throw std::runtime_error("cannot create the emulated flash at " + impl->flashPath);
}

Bootloader::~Bootloader() {
    detachAll();
    ZiprailReceiveMemoryDestroy(impl->receiveMemory);
    if (impl->flashFd >= 0) ::close(impl->flashFd);
}

void Bootloader::attach(int linkId) {
    auto link = std::make_unique<Impl::Link>();
    link->linkId = linkId;
    Impl::Link& ref = *link;
    ref.server = std::thread([this, &ref] {
        impl->serveLink(ref);
        --ref.running;
    });
    ref.watchdog = std::thread([this, &ref] {
        impl->watchLink(ref);
        --ref.running;
    });
    std::lock_guard<std::mutex> lock(impl->linksMutex);
    // Links that ended are forgotten here, so a device attached over and over keeps no dead threads.
    for (auto it = impl->links.begin(); it != impl->links.end();) {
        if ((*it)->running.load() == 0) {
            (*it)->server.join();
            (*it)->watchdog.join();
            it = impl->links.erase(it);
        } else {
            ++it;
        }
    }
    impl->links.push_back(std::move(link));
}

void Bootloader::detachAll() {
    std::vector<std::unique_ptr<Impl::Link>> links;
    {
        std::lock_guard<std::mutex> lock(impl->linksMutex);
        links.swap(impl->links);
    }
    for (auto& link : links) link->stop = true;
    for (auto& link : links) {
        if (link->server.joinable()) link->server.join();
        if (link->watchdog.joinable()) link->watchdog.join();
    }
}

void Bootloader::reset() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->memoryBooted.reset();
}

void Bootloader::setFault(std::uint32_t requestId, BootloaderFault fault) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->faults[requestId] = fault;
}

void Bootloader::clearFaults() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->faults.clear();
}

void Bootloader::setWatchdogExpiry(int milliseconds) {
    impl->watchdogExpiryMs = milliseconds;
}

std::vector<BootloaderRequest> Bootloader::requests() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->requests;
}

void Bootloader::clearRequests() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->requestsDropped += impl->requests.size();
    impl->requests.clear();
}

MemoryBootRecord Bootloader::lastMemoryBoot() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->lastBoot;
}

std::vector<std::chrono::steady_clock::time_point> Bootloader::keepAlives() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->keepAlives;
}

std::string Bootloader::version() const {
    const auto v = impl->runningVersion();
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

int Bootloader::type() const {
    return impl->runningType();
}

std::vector<std::uint8_t> Bootloader::readFlash(std::uint64_t offset, std::size_t size) const {
    std::vector<std::uint8_t> out(size);
    if (!impl->flashRead(offset, out.data(), size)) out.clear();
    return out;
}

bool Bootloader::writeFlash(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    return impl->flashWrite(offset, bytes.data(), bytes.size());
}

}  // namespace tavk::emulator
