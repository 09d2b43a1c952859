#pragma once
// A device written by hand on a raw socket, and a host link to one: for what the link library
// itself never sends.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/EventHeader.hpp"
#include "tavk/link/Ziprail.h"

namespace linktest {

// A socket listening on the link port of a free loopback address of its own (127.0.X.Y), and
// that address; -1 when none could be had. receiveBuffer: its connections' socket receive
// buffer in bytes (0: the system's).
inline int listenOnOwnLoopbackAddress(std::string* address, int receiveBuffer = 0) {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        *address = "127.0." + std::to_string(random() % 254 + 1) + "." + std::to_string(random() % 253 + 2);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(11490);
        inet_pton(AF_INET, address->c_str(), &a.sin_addr);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0) return fd;
        close(fd);
    }
    return -1;
}

// A device written by hand on a raw socket, to send what the link library itself never would.
class RawDevice {
public:
    // receiveBuffer: the connection's socket receive buffer in bytes (0: the system's).
    explicit RawDevice(bool answer = true, int receiveBuffer = 0) : answer(answer) {
        listenFd = listenOnOwnLoopbackAddress(&address, receiveBuffer);
        thread = std::thread([this] { run(); });
    }
    ~RawDevice() {
        stop = true;
        shutdown(listenFd, SHUT_RDWR);
        if (connFd >= 0) shutdown(connFd, SHUT_RDWR);
        thread.join();
        if (connFd >= 0) close(connFd);
        close(listenFd);
    }

    void send(ZiprailEventHeader_t header, const void* payload = nullptr, size_t size = 0) {
        std::lock_guard<std::mutex> lock(writeMutex);
        ::send(connFd, &header, sizeof header, MSG_NOSIGNAL);
        if (size) ::send(connFd, payload, size, MSG_NOSIGNAL);
    }
    static ZiprailEventHeader_t header(int type, int id, uint32_t streamId, uint32_t size, const char* name = "") {
        return eventHeader(type, id, streamId, size, name);
    }
    // Next response the host sent to one of our requests.
    bool nextResponse(ZiprailEventHeader_t* out, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !responses.empty(); }))
            return false;
        *out = responses.front();
        responses.erase(responses.begin());
        return true;
    }
    bool closedByHost() const { return hostClosed; }
    // The host's reset request is answered after `ms` (negative: never).
    void answerResetsAfter(int ms) { resetAnswerDelayMs = ms; }
    // Whether the host's end was still open when its reset was answered.
    bool hostOpenAtResetAnswer() const { return openAtResetAnswer; }
    // How long after its reset request arrived the host closed its end; negative while open.
    std::chrono::milliseconds hostClosedAfterReset() const {
        std::lock_guard<std::mutex> lock(mutex);
        if (!hostClosed || resetArrived == std::chrono::steady_clock::time_point{})
            return std::chrono::milliseconds(-1);
        return std::chrono::duration_cast<std::chrono::milliseconds>(hostClosedAt - resetArrived);
    }
    // Stops reading the connection (after at most the receive already under way), so what the
    // host sends stays in the sockets' buffers, or starts reading again.
    void pauseReading(bool pause) { paused = pause; }
    // Bytes this side sent that the host has not yet taken off its socket.
    int unreadByHost() const {
        int bytes = 0;
        return ioctl(connFd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
    }
    int receiveBufferBytes() const {
        int bytes = 0;
        socklen_t length = sizeof bytes;
        getsockopt(connFd, SOL_SOCKET, SO_RCVBUF, &bytes, &length);
        return bytes;
    }
    // Stops sending: the host sees the end of its byte stream.
    void endSending() {
        std::lock_guard<std::mutex> lock(writeMutex);
        shutdown(connFd, SHUT_WR);
    }

    std::string address;

private:
    void run() {
        connFd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connFd < 0) return;
        connected = true;
        ZiprailEventHeader_t h;
        while (!stop) {
            size_t got = 0;
            while (got < sizeof h) {
                waitWhilePaused();
                const ssize_t n = recv(connFd, reinterpret_cast<char*>(&h) + got, sizeof h - got, 0);
                if (n <= 0) {
                    std::lock_guard<std::mutex> lock(mutex);
                    hostClosedAt = std::chrono::steady_clock::now();
                    hostClosed = true;
                    return;
                }
                got += n;
            }
            if (h.type == ZIPRAIL_WRITE_REQ) {
                std::vector<char> sink(h.size);
                size_t have = 0;
                while (have < h.size) {
                    waitWhilePaused();
                    const ssize_t n = recv(connFd, sink.data() + have, h.size - have, 0);
                    if (n <= 0) return;
                    have += n;
                }
            }
            if (h.type >= ZIPRAIL_WRITE_RESP && h.type < ZIPRAIL_STATIC_RESP_LAST) {
                std::lock_guard<std::mutex> lock(mutex);
                responses.push_back(h);
                arrived.notify_all();
                continue;
            }
            if (!answer) continue;
            if (h.type == ZIPRAIL_RESET_REQ) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    resetArrived = std::chrono::steady_clock::now();
                }
                if (resetAnswerDelayMs < 0) continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(resetAnswerDelayMs.load()));
                pollfd end{connFd, POLLRDHUP, 0};
                openAtResetAnswer = poll(&end, 1, 0) == 0;
            }
            ZiprailEventHeader_t r = h;
            r.type = h.type + 8;
            r.flags.raw = 0;
            r.flags.bitField.ack = 1;
            send(r);
        }
    }

    void waitWhilePaused() {
        while (paused && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    bool answer;
    std::atomic<int> resetAnswerDelayMs{0};
    std::atomic<bool> openAtResetAnswer{false};
    std::chrono::steady_clock::time_point resetArrived{};
    std::chrono::steady_clock::time_point hostClosedAt{};
    std::atomic<bool> paused{false};
    int listenFd = -1;
    int connFd = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> hostClosed{false};
    std::thread thread;
    std::mutex writeMutex;
    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::vector<ZiprailEventHeader_t> responses;
};

inline int connectTo(const std::string& address) {
    ZiprailHandler_t handler{};
    handler.devicePath = address.c_str();
    handler.protocol = ZIP_RAIL_TCP_IP;
    const ZiprailError_t rc = ZiprailConnect(&handler);
    return rc == ZIP_RAIL_SUCCESS ? handler.linkId : -static_cast<int>(rc) - 1;
}

// Host link to a raw device, with one stream the device announced (read size 64 unless given).
struct RawLink {
    RawDevice device;
    int link = -1;
    streamId_t in = INVALID_STREAM_ID;
    uint32_t wireId = INVALID_STREAM_ID;

    void open(uint32_t announced = 64) {
        link = connectTo(device.address);
        ASSERT_GE(link, 0);
        ASSERT_NO_FATAL_FAILURE(announce("raw", announced, &wireId, &in));
    }
    // The device announces a stream it writes to the host; its id on the wire and the host's.
    void announce(const char* name, uint32_t announced, uint32_t* wire, streamId_t* host) {
        device.send(RawDevice::header(ZIPRAIL_CREATE_STREAM_REQ, 1, INVALID_STREAM_ID, announced, name));
        ZiprailEventHeader_t response;
        ASSERT_TRUE(device.nextResponse(&response));
        ASSERT_EQ(response.type, ZIPRAIL_CREATE_STREAM_RESP);
        *wire = response.streamId;
        *host = ZiprailOpenStream(static_cast<linkId_t>(link), name, 0);
        ASSERT_NE(*host, INVALID_STREAM_ID);
    }
};

}  // namespace linktest
