#include "pipeline/node/internal/ZiprailHostBridge.hpp"

#include <fmt/format.h>

#include <chrono>
#include <span>
#include <utility>

#include "tavk/device/ZiprailConnection.hpp"
#include "tavk/device/ZiprailStream.hpp"
#include "tavk/pipeline/datatype/StreamPacketMemory.hpp"
#include "tavk/serialization/StreamMessageReader.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk::node::internal {

ZiprailHostBridge::~ZiprailHostBridge() = default;

void ZiprailHostBridge::setConnection(std::shared_ptr<ZiprailConnection> newConnectionValue) {
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        connection = std::move(newConnectionValue);
        newConnection = true;
        disconnected = false;
    }
    connectionChanged.notify_all();
}

void ZiprailHostBridge::disconnect() {
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        disconnected = true;
    }
    connectionChanged.notify_all();
}

std::shared_ptr<ZiprailConnection> ZiprailHostBridge::getConnection() const {
    std::lock_guard<std::mutex> lock(connectionMutex);
    return connection;
}

bool ZiprailHostBridge::isDisconnected() const {
    std::lock_guard<std::mutex> lock(connectionMutex);
    return disconnected;
}

std::shared_ptr<ZiprailConnection> ZiprailHostBridge::takeConnection() {
    std::lock_guard<std::mutex> lock(connectionMutex);
    newConnection = false;
    return connection;
}

bool ZiprailHostBridge::parkUntilReconnect(ThreadedNode& node, const char* kind,
                                           const std::shared_ptr<ZiprailConnection>& oldConnection, bool openFailed,
                                           const std::function<void()>& whileWaiting) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(connectionMutex);
    while (node.isRunning() && !disconnected && !newConnection) {
        if (oldConnection && !oldConnection->isClosed() && std::chrono::steady_clock::now() - start > healthyLinkLimit) {
            throw std::runtime_error(fmt::format("{} '{}': stream {} although the device connection is healthy", kind,
                                                 streamName, openFailed ? "could not be opened" : "failed"));
        }
        connectionChanged.wait_for(lock, std::chrono::milliseconds(100));
        if (whileWaiting) {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    }
    if (!node.isRunning()) return false;
    if (disconnected) return false;
    newConnection = false;
    return true;
}

namespace {

// Hexadecimal dump, 32 bytes per line, for trace lines.
std::string hexDump(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) text += i % 32 == 0 ? '\n' : ' ';
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

std::size_t payloadSize(const ADatatype& message) {
    return message.data ? std::as_const(*message.data).getData().size() : 0;
}

std::int64_t microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

OwnedPacket ZiprailInHost::readStreamMessage() {
    return currentStream->readMove().release();
}

void ZiprailInHost::run() {
    takeConnection();
    auto& log = Logging::getInstance().logger;
    bool restart = true;
    while (restart) {
        restart = false;
        const auto link = getConnection();
        std::unique_ptr<ZiprailStream> stream;
        const auto park = [&](bool openFailed) {
            const bool reconnected = parkUntilReconnect(*this, "ZiprailInHost", link, openFailed);
            if (!reconnected && isRunning() && isDisconnected()) {
                log.warn("ZiprailInHost '{}' stopping - device connection was lost", streamName);
            }
            return reconnected;
        };
        try {
            stream = std::make_unique<ZiprailStream>(link, streamName, 1);
        } catch (const std::exception& e) {
            log.error("Cannot open stream '{}': {}", streamName, e.what());
            restart = park(true);
            continue;
        }
        currentStream = stream.get();
        stream->receiveSplitMessagesWhole(StreamMessageReader::DEFAULT_MAX_PACKETIZED_SIZE);
        StreamMessageReader reader([this] { return readStreamMessage(); });
        try {
            while (mainLoop()) {
                const auto start = std::chrono::steady_clock::now();
                auto message = reader.read();
                if (log.should_log(spdlog::level::trace)) {
                    std::vector<std::uint8_t> metadata;
                    DatatypeEnum type{};
                    message->serialize(metadata, type);
                    log.trace("Received message from device ({}) - parsing time: {}, data size: {}, object type: {} "
                              "object data: {}",
                              streamName, microsecondsSince(start), payloadSize(*message), static_cast<int>(type),
                              hexDump(metadata));
                }
                auto event = outputBlockEvent(true);
                out.send(message);
            }
        } catch (const MessageQueue::QueueException& e) {
            log.info("ZiprailInHost node stopped - exception: {}", e.what());
        } catch (const std::exception& e) {
            currentStream = nullptr;
            stream.reset();
            if (isRunning()) {
                log.error("Communication exception - possible device error/misconfiguration. Original message '{}'",
                          e.what());
                log.info("Waiting for reconnect (ZIPRAILINHOST)\n");
                restart = park(false);
                if (restart) log.info("Reconnected (ZIPRAILINHOST)\n");
            } else {
                log.info("ZiprailInHost node stopped - exception: {}", e.what());
            }
        }
        currentStream = nullptr;
    }
}

void ZiprailOutHost::drainUntilStopped() {
    try {
        while (mainLoop()) {
            auto event = inputBlockEvent(true);
            in.get();
        }
    } catch (const MessageQueue::QueueException&) {
    }
}

void ZiprailOutHost::run() {
    constexpr std::uint32_t kDefaultWriteSize = 0x50C800;
    takeConnection();
    auto& log = Logging::getInstance().logger;
    bool restart = true;
    while (restart) {
        restart = false;
        std::size_t maxWriteSize = kDefaultWriteSize;
        const auto link = getConnection();
        std::unique_ptr<ZiprailStream> stream;
        const auto park = [&](bool openFailed) {
            const bool reconnected = parkUntilReconnect(*this, "ZiprailOutHost", link, openFailed, [this] {
                // Upstream senders must not wait on a parked bridge.
                if (in.isClosed()) throw MessageQueue::QueueException("MessageQueue was closed");
                in.tryGetAll();
            });
            if (!reconnected && isRunning() && isDisconnected()) {
                log.warn("ZiprailOutHost '{}' idling - device connection was lost", streamName);
                drainUntilStopped();
            }
            return reconnected;
        };
        try {
            stream = std::make_unique<ZiprailStream>(link, streamName, maxWriteSize);
        } catch (const std::exception& e) {
            log.error("Cannot open stream '{}': {}", streamName, e.what());
            restart = park(true);
            continue;
        }
        const StreamGroupSteps groupSteps{
            [&](std::size_t members) { log.trace("Sending group message to device with {} messages", members); },
            [&](const std::string& name) { log.trace("Sending part of a group message: {}", name); }};
        try {
            while (mainLoop()) {
                std::shared_ptr<ADatatype> message;
                {
                    auto event = inputBlockEvent(true);
                    message = in.get();
                }
                if (!message) continue;
                const auto start = std::chrono::steady_clock::now();
                writeStreamMessage(*message, [&](std::span<const std::uint8_t> payload,
                                                 const std::vector<std::uint8_t>& metadata) {
                    if (payload.size() > maxWriteSize - std::min(maxWriteSize, metadata.size())) {
                        if (!streamResize) {
                            log.error("Data size exceeds the maximum buffer size - please increase the buffer size");
                            throw std::runtime_error("Data size exceeds the maximum buffer size");
                        }
                        maxWriteSize = payload.size() + metadata.size();
                        // Reopening the name enlarges the stream's write size and keeps its id.
                        *stream = ZiprailStream(link, streamName, maxWriteSize);
                    }
                    if (payload.empty()) {
                        stream->write(metadata);
                    } else {
                        stream->write(payload, metadata);
                    }
                    if (log.should_log(spdlog::level::trace)) {
                        log.trace("Sent message to device ({}) - data size: {}, metadata: {}, sending time: {}",
                                  streamName, payload.size(), hexDump(metadata), microsecondsSince(start));
                    }
                }, groupSteps);
            }
        } catch (const std::exception& e) {
            stream.reset();
            if (isRunning()) {
                log.error("Communication exception - possible device error/misconfiguration. Original message '{}'",
                          e.what());
                log.info("Waiting for reconnect (ZIPRAILOUTHOST)\n");
                restart = park(false);
                if (restart) log.info("Reconnected (ZIPRAILOUTHOST)\n");
            } else {
                log.info("ZiprailOutHost node stopped - exception: {}", e.what());
            }
        }
    }
}

}  // namespace tavk::node::internal
