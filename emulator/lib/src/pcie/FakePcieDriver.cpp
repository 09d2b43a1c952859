// PCIe cards in memory behind the link library's driver seam; each open link is a socketpair to
// an emulated device.
#include "tavk/emulator/FakePcieDriver.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace tavk::emulator {

namespace {
// A card's state belongs to its path and not to a handle, so the status and both records carry on
// across opens. Adding the same path again replaces the whole entry and empties the records.
struct Card {
    EmulatedDevice* device = nullptr;
    uint32_t status = 1;
    bool lost = false;
    std::vector<FakePcieDriver::Control> controls;
    // Holds the size asked for in each write call, one entry per call, however many sends it took.
    std::vector<size_t> writes;
};
struct Open {
    std::string path;
    // The host's end of the socketpair, or -1 for a handle opened without access, which can do
    // control calls but neither read nor write.
    int pipe = -1;
};
}  // namespace

// The mutex guards both maps and the handle counter. Socket transfers run outside it, so a blocked
// read cannot hold up other calls.
struct FakePcieDriver::Impl {
    mutable std::mutex mutex;
    std::map<std::string, Card> cards;
    std::map<int, Open> handles;
    int next = 3;

    // Call with the mutex held. An unknown handle gives null and leaves the pipe argument
    // untouched.
    Card* card(int handle, int* pipe) {
        auto it = handles.find(handle);
        if (it == handles.end()) return nullptr;
        if (pipe) *pipe = it->second.pipe;
        return &cards[it->second.path];
    }
};

FakePcieDriver::FakePcieDriver() : impl(std::make_unique<Impl>()) {}

FakePcieDriver::~FakePcieDriver() {
    // Descriptors are closed only here, so no read or write may still be running when the driver
    // is destroyed.
    for (auto& [handle, open] : impl->handles)
        if (open.pipe >= 0) ::close(open.pipe);
}

void FakePcieDriver::addCard(const std::string& path, EmulatedDevice& device, uint32_t status) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->cards[path] = Card{&device, status, false, {}, {}};
}

void FakePcieDriver::loseCard(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->cards[path].lost = true;
}

std::vector<FakePcieDriver::Control> FakePcieDriver::controls(const std::string& path) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const auto it = impl->cards.find(path);
    return it == impl->cards.end() ? std::vector<Control>{} : it->second.controls;
}

std::vector<size_t> FakePcieDriver::writes(const std::string& path) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const auto it = impl->cards.find(path);
    return it == impl->cards.end() ? std::vector<size_t>{} : it->second.writes;
}

// Returns a positive handle or a negative errno value. Only an open with access creates a
// socketpair and attaches the device to its other end.
int FakePcieDriver::open(const char* path, bool access) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const auto it = impl->cards.find(path);
    if (it == impl->cards.end()) return -ENOENT;
    Open open{path, -1};
    if (access) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -errno;
        if (it->second.device->attachStream(ends[1]) < 0) {
            ::close(ends[0]);
            return -EIO;
        }
        open.pipe = ends[0];
    }
    const int handle = impl->next++;
    impl->handles[handle] = open;
    return handle;
}

int FakePcieDriver::control(int handle, uint32_t code, const void*, size_t, void* out, size_t outSize) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    Card* card = impl->card(handle, nullptr);
    if (card == nullptr) return -EBADF;
    // Recorded before the code is looked at, so unsupported and failing requests show up in the
    // record too.
    card->controls.push_back({code, std::chrono::steady_clock::now()});
    if (code == ziprail::PCIE_CONTROL_STATUS) {
        if (out == nullptr || outSize < 4) return -EINVAL;
        std::memcpy(out, &card->status, 4);
        return 0;
    }
    if (code == ziprail::PCIE_CONTROL_RESET) return 0;
    if (code == ziprail::PCIE_CONTROL_BOOT) {
        card->status = 1;
        return 0;
    }
    return -ENOTTY;
}

long FakePcieDriver::read(int handle, void* data, size_t size) {
    int pipe = -1;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        Card* card = impl->card(handle, &pipe);
        if (card == nullptr || pipe < 0) return -EBADF;
        // A lost card reads as end of stream, not as an error. The flag is checked once per call,
        // before the blocking receive.
        if (card->lost) return 0;
    }
    for (;;) {
        const ssize_t n = ::recv(pipe, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -errno : n;
    }
}

long FakePcieDriver::write(int handle, const void* data, size_t size) {
    int pipe = -1;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        Card* card = impl->card(handle, &pipe);
        if (card == nullptr || pipe < 0) return -EBADF;
        // Noted before anything is sent, so a write that then fails is still recorded.
        card->writes.push_back(size);
    }
    size_t done = 0;
    while (done < size) {
        // A stream socket may take only part of the data: if 4 of 10 bytes go, the next round
        // offers the remaining 6. MSG_NOSIGNAL turns a vanished peer into an EPIPE return instead
        // of a signal that would end the process.
        const ssize_t n = ::send(pipe, static_cast<const uint8_t*>(data) + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

// The handle's entry stays in the map, so closing twice succeeds both times and a later read sees
// end of stream instead of -EBADF.
int FakePcieDriver::close(int handle) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const auto it = impl->handles.find(handle);
    if (it == impl->handles.end()) return -EBADF;
    // Wakes a reader blocked on the pipe; the descriptor itself stays until the driver goes, so
    // its number is never reused under a reader.
    if (it->second.pipe >= 0) ::shutdown(it->second.pipe, SHUT_RDWR);
    return 0;
}

}  // namespace tavk::emulator
