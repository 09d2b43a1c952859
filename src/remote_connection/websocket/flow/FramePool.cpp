/*
 * Copies message payloads into shared, read-only storage, recycling the strings that hold large
 * ones through a mutex-guarded free list.
 */
#include "remote_connection/websocket/flow/FramePool.hpp"

namespace foxglove {

SharedPayload FramePool::copyOf(const uint8_t* payload, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(payload);
    std::shared_ptr<const std::string> copy;
    if (size < kMinPooledSize) {
        copy = std::make_shared<const std::string>(bytes, size);
    } else {
        std::unique_ptr<std::string> buffer;
        {
            std::lock_guard lock(_mutex);
            if (!_free.empty()) {
                buffer = std::move(_free.back());
                _free.pop_back();
            }
        }
        if (!buffer) buffer = std::make_unique<std::string>();
        // Assigning to a recycled string reuses its capacity when that is large enough, which is
        // what avoids the new allocation.
        buffer->assign(bytes, size);
        copy = std::shared_ptr<const std::string>(buffer.release(), [pool = shared_from_this()](const std::string* sent) {
            pool->release(const_cast<std::string*>(sent));
        });
    }
    // The pointer is taken before `copy` is moved from; it stays valid because the move transfers
    // ownership and leaves the string in place.
    const auto* data = reinterpret_cast<const uint8_t*>(copy->data());
    return {std::move(copy), data, size};
}

void FramePool::release(std::string* buffer) {
    std::unique_ptr<std::string> owned(buffer);
    std::lock_guard lock(_mutex);
    // A ninth buffer is not kept; `owned` frees it after the lock is released.
    if (_free.size() < kMaxPooled) _free.push_back(std::move(owned));
}

}  // namespace foxglove
