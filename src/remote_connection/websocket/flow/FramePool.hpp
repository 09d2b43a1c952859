#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "remote_connection/websocket/transport/Transport.hpp"

namespace foxglove {

/// Reuses the buffers of large message payloads: a fresh allocation of a megabyte per message
/// costs page faults that cut the broadcast rate by a third.
class FramePool : public std::enable_shared_from_this<FramePool> {
   public:
    /// A copy of the payload, in a buffer that returns here once the last frame carrying it is sent.
    SharedPayload copyOf(const uint8_t* payload, size_t size);

   private:
    static constexpr size_t kMinPooledSize = 64 * 1024;
    static constexpr size_t kMaxPooled = 8;
    void release(std::string* buffer);

    std::mutex _mutex;
    std::vector<std::unique_ptr<std::string>> _free;
};

}  // namespace foxglove
