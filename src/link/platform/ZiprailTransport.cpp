/*
 * Keeps the process-wide table from link keys to shared transport handles, together with the ready
 * flags and the send buffer setting. A key stands for one reference to its handle, so destroying
 * the key closes the descriptor only once no transfer still holds the handle. One mutex guards
 * both the table and the key counter.
 */
#include "link/platform/ZiprailTransport.hpp"

#include <unistd.h>

#include <map>
#include <mutex>

namespace {
std::mutex keyMutex;
// Never destroyed: a link's own threads may still close their descriptors while the process
// exits, after static destructors have run.
auto& keyTable = *new std::map<uint64_t, std::shared_ptr<ZiprailTransportHandle>>;
constexpr uint64_t kFirstKey = 85;
uint64_t nextKey = kFirstKey;
std::atomic<int32_t> socketSendBuffer{0};
}  // namespace

std::atomic<uint8_t> ziprailProtocolReadyFlags[ZIP_RAIL_NMB_OF_PROTOCOLS];

void ziprailSetSocketSendBuffer(int32_t bytes) {
    socketSendBuffer = bytes < 0 ? 0 : bytes;
}

int32_t ziprailSocketSendBuffer() {
    return socketSendBuffer.load();
}

ZiprailTransportHandle::~ZiprailTransportHandle() {
    if (fd >= 0) ::close(fd);
    if (usb) usb->releaseInterface(usbInterface);
}

uint64_t fdKeyCreate(std::shared_ptr<ZiprailTransportHandle> handle) {
    std::lock_guard<std::mutex> lock(keyMutex);
    const uint64_t key = nextKey++;
    keyTable[key] = std::move(handle);
    return key;
}

int fdKeyLookup(uint64_t key, std::shared_ptr<ZiprailTransportHandle>* out_handle) {
    if (out_handle == nullptr) return -1;
    std::lock_guard<std::mutex> lock(keyMutex);
    auto it = keyTable.find(key);
    // Keys are issued upwards without gaps, so a missing key in the issued range must have been
    // destroyed. With nextKey at 88, key 86 gives kFdKeyClosed and key 90 gives 1.
    if (it == keyTable.end()) return key >= kFirstKey && key < nextKey ? kFdKeyClosed : 1;
    *out_handle = it->second;
    return 0;
}

int fdKeyDestroy(uint64_t key) {
    // Declared before the lock, so it is destroyed after the unlock and a slow close does not hold
    // up other look-ups.
    std::shared_ptr<ZiprailTransportHandle> last;  // dropped outside the lock
    std::lock_guard<std::mutex> lock(keyMutex);
    auto it = keyTable.find(key);
    if (it == keyTable.end()) return -1;
    last = std::move(it->second);
    if (last) last->keyDestroyed.store(true, std::memory_order_release);
    keyTable.erase(it);
    return 0;
}
