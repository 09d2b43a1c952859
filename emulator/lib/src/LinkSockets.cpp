#include "LinkSockets.hpp"

#include <poll.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace tavk::emulator {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<int, int> sockets;  // link id, descriptor
    std::set<int> ended;         // links forgotten or reset since their id was last given out
    std::map<int, int> reads;    // link id, reads in the link library
    std::condition_variable readsLeft;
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
    r.ended.erase(linkId);
}

void forgetLinkSocket(int linkId) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.sockets.erase(linkId) != 0) r.ended.insert(linkId);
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

void markLinkEnded(int linkId) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.ended.insert(linkId);
}

LinkRead::LinkRead(int linkId) : linkId(linkId) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    counted = r.ended.count(linkId) == 0;
    if (counted) ++r.reads[linkId];
}

LinkRead::~LinkRead() {
    if (!counted) return;
    auto& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (--r.reads[linkId] == 0) r.reads.erase(linkId);
    }
    r.readsLeft.notify_all();
}

void waitForLinkReads(int linkId, std::chrono::milliseconds bound) {
    auto& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.readsLeft.wait_for(lock, bound, [&] { return r.reads.count(linkId) == 0; });
}

bool linkEnded(int linkId) {
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.ended.count(linkId) != 0) return true;
    }
    return linkHostClosed(linkId);
}

}  // namespace tavk::emulator
