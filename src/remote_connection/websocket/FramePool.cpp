/*
 * Builds message-data frames, recycling the buffers of large ones through a mutex-guarded free
 * list that the frames' deleters refill.
 */
#include "remote_connection/websocket/FramePool.hpp"

#include "remote_connection/websocket/FrameCodec.hpp"

namespace foxglove {

FrameBytes FramePool::messageData(uint32_t subscriptionId, uint64_t timestamp, const uint8_t* payload, size_t size) {
    // The 13 header bytes count too, so a payload of 65,523 bytes is the smallest that is pooled.
    if (13 + size < kMinPooledSize) {
        return std::make_shared<const std::string>(messageDataFrame(subscriptionId, timestamp, payload, size));
    }
    std::unique_ptr<std::string> buffer;
    {
        std::lock_guard lock(_mutex);
        if (!_free.empty()) {
            buffer = std::move(_free.back());
            _free.pop_back();
        }
    }
    if (!buffer) buffer = std::make_unique<std::string>();
    writeMessageDataFrame(*buffer, subscriptionId, timestamp, payload, size);
    // The captured pointer keeps the pool alive while frames are in flight, so the pool must
    // itself be owned by a shared_ptr.
    return FrameBytes(buffer.release(), [pool = shared_from_this()](const std::string* sent) {
        pool->release(const_cast<std::string*>(sent));
    });
}

void FramePool::release(std::string* buffer) {
    std::unique_ptr<std::string> owned(buffer);
    std::lock_guard lock(_mutex);
    if (_free.size() < kMaxPooled) _free.push_back(std::move(owned));
}

}  // namespace foxglove
