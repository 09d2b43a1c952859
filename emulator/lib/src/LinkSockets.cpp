#include "LinkSockets.hpp"

#include <poll.h>

#include <map>
#include <mutex>

namespace tavk::emulator {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<int, int> sockets;  // link id, descriptor
};

// Never destroyed: link threads may still ask while the process exits.
Registry& registry() {
    static auto* const instance = new Registry;
    return *instance;
}

}  // namespace

void rememberLinkSocket(int linkId, int fd) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.sockets[linkId] = fd;
}

void forgetLinkSocket(int linkId) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.sockets.erase(linkId);
}

bool linkHostClosed(int linkId) {
    auto& r = registry();
    // Held across the poll, so the descriptor is not closed and reused under it.
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.sockets.find(linkId);
    if (it == r.sockets.end()) return false;
    pollfd entry{it->second, POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) != 1) return false;
    return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace tavk::emulator
