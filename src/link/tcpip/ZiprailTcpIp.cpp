#include "link/tcpip/ZiprailTcpIp.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "link/ZiprailLog.hpp"
#include "link/tcpip/DiscoveryAnswer.hpp"
#include "link/tcpip/ReceiveLowWater.hpp"
#include "link/tcpip/ReceiveRoom.hpp"

namespace {
constexpr int kDiscoveryReceiveTimeoutMs = 20;
constexpr int kMaxAnswerSize = 1500;
constexpr size_t kMaxDevicePath = 255;
constexpr size_t kInboxSize = 64 << 10;
// What a read of a header may take beyond it: a small payload comes with its header in one
// receive, while a large one is received mostly in place by the read that asks for it.
constexpr size_t kHeaderSpill = 4 << 10;

void applySendBufferSize(int fd) {
    const int32_t size = ziprailSocketSendBuffer();
    if (size > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

void setReceiveTimeout(int fd, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Waits up to one discovery receive for a datagram (or a pending socket error, which the
// receive then takes), never past `deadline`. The socket's own receive time-out is counted in
// scheduler ticks (about 24 ms for 20 here), so a search timed by it alone ended up to a
// receive late; poll's timer keeps the search to its time-out.
bool awaitDatagram(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int waitMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kDiscoveryReceiveTimeoutMs));
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, waitMs) > 0;
}

int sendRequest(int fd, uint32_t command, in_addr_t address) {
    uint8_t request[4];
    for (int i = 0; i < 4; ++i) request[i] = static_cast<uint8_t>(command >> (8 * i));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ZIPRAIL_TCPIP_DISCOVERY_PORT);
    to.sin_addr.s_addr = address;
    ssize_t rc;
    do {
        rc = sendto(fd, request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } while (rc < 0 && errno == EINTR);
    return rc == sizeof request ? 0 : -1;
}

// Every send and receive names its link by key. Keys are never reused, so each thread keeps the
// last handle it looked up without holding it alive: the hot path takes no process-wide lock.
std::shared_ptr<ZiprailTransportHandle> lookup(void* key) {
    struct Recent {
        uint64_t key = 0;
        std::weak_ptr<ZiprailTransportHandle> handle;
    };
    static thread_local Recent recent;
    const auto wanted = reinterpret_cast<uint64_t>(key);
    if (recent.key == wanted) {
        auto handle = recent.handle.lock();
        if (handle && !handle->keyDestroyed.load(std::memory_order_acquire)) return handle;
        if (handle) {
            zDebug("link %llx has been closed", static_cast<unsigned long long>(wanted));  // not a fault
            return nullptr;
        }
    }
    std::shared_ptr<ZiprailTransportHandle> handle;
    const int found = fdKeyLookup(wanted, &handle);
    if (found == 0) {
        recent.key = wanted;
        recent.handle = handle;
    }
    if (found == kFdKeyClosed) {  // a caller that raced with the link's close
        zDebug("link %llx has been closed", static_cast<unsigned long long>(wanted));
        return nullptr;
    }
    if (!handle) {
        zFatal("Cannot find file descriptor by key: %llx",
               static_cast<unsigned long long>(reinterpret_cast<uint64_t>(key)));
        return nullptr;
    }
    return handle;
}

// Connect with a bound wait: a host that never answers must not hang the caller.
int connectBounded(int fd, const sockaddr_in& address, int timeoutMs) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) return -1;
    if (rc != 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            pollfd p{fd, POLLOUT, 0};
            const int n = poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return -1;
            break;
        }
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return -1;
    }
    return fcntl(fd, F_SETFL, flags) < 0 ? -1 : 0;
}
}  // namespace

int tcpip_initialize(void) {
    return 0;
}

int tcpipBroadcastDiscovery(int socketFd) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return ZIP_RAIL_PLATFORM_ERROR;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_netmask == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        const in_addr_t address = reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        const in_addr_t mask = reinterpret_cast<sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
        sendRequest(socketFd, ZIPRAIL_TCPIP_DISCOVERY_REQUEST, address | ~mask);
    }
    freeifaddrs(list);
    sendRequest(socketFd, ZIPRAIL_TCPIP_DISCOVERY_REQUEST, INADDR_BROADCAST);
    return 0;
}

int tcpipDiscoverDevices(deviceDesc_t requirements, deviceDesc_t* foundDevices, unsigned sizeFoundDevices,
                         unsigned* out_amountOfFoundDevices, int timeoutMs) {
    if (foundDevices == nullptr || out_amountOfFoundDevices == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    *out_amountOfFoundDevices = 0;
    char name[ZIPRAIL_MAX_NAME_SIZE] = {};
    std::memcpy(name, requirements.name, sizeof name - 1);
    char mxid[ZIPRAIL_MAX_MX_ID_SIZE] = {};
    std::memcpy(mxid, requirements.mxid, sizeof mxid - 1);
    const bool addressFilter = name[0] != 0 && !requirements.nameHintOnly;

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return ZIP_RAIL_PLATFORM_ERROR;
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        close(fd);
        return ZIP_RAIL_PLATFORM_ERROR;
    }
    setReceiveTimeout(fd, kDiscoveryReceiveTimeoutMs);
    if (name[0] != 0) {
        in_addr address{};
        if (inet_pton(AF_INET, name, &address) != 1 ||
            sendRequest(fd, ZIPRAIL_TCPIP_DISCOVERY_REQUEST, address.s_addr) != 0) {
            close(fd);
            return ZIP_RAIL_PLATFORM_ERROR;
        }
    }
    if (!addressFilter && tcpipBroadcastDiscovery(fd) != 0) {
        close(fd);
        return ZIP_RAIL_PLATFORM_ERROR;
    }

    // A hinted address is asked first, but its answer may come after that of another device with
    // the same id (emulated devices share ids, and a loaded host answers late): the device at
    // the hint goes first whenever it answers in time, and others fill the list only behind it.
    const bool hinted = name[0] != 0 && requirements.nameHintOnly && sizeFoundDevices > 0;
    bool hintAnswered = false;
    unsigned count = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while ((count < sizeFoundDevices || (hinted && !hintAnswered)) && std::chrono::steady_clock::now() < deadline) {
        if (!awaitDatagram(fd, deadline)) continue;
        uint8_t answer[kMaxAnswerSize];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            recvfrom(fd, answer, sizeof answer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        ziprail::tcpip::DiscoveryAnswer parsed;
        if (n <= 0 || !ziprail::tcpip::parseDiscoveryAnswer(answer, static_cast<size_t>(n), parsed)) continue;
        char sender[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
        if (requirements.state != ZIP_RAIL_ANY_STATE && requirements.state != parsed.state) continue;
        if (requirements.platform != ZIP_RAIL_ANY_PLATFORM && requirements.platform != parsed.platform) continue;
        if (addressFilter && std::strcmp(sender, name) != 0) continue;
        if (mxid[0] != 0 && std::strcmp(mxid, parsed.id) != 0) continue;
        const bool fromHint = hinted && !hintAnswered && std::strcmp(sender, name) == 0;
        if (count == sizeFoundDevices && !fromHint) continue;  // full: only the hint's answer may still come in
        unsigned slot = count;
        if (fromHint) {
            hintAnswered = true;
            // In front of the others; when the list is full the last of them gives way.
            const unsigned kept = std::min(count, sizeFoundDevices - 1);
            std::memmove(&foundDevices[1], &foundDevices[0], kept * sizeof(deviceDesc_t));
            count = kept;
            slot = 0;
        }
        ++count;
        deviceDesc_t& entry = foundDevices[slot];
        std::memset(&entry, 0, sizeof entry);
        entry.protocol = parsed.protocol;
        entry.platform = parsed.platform;
        entry.state = parsed.state;
        entry.status = ZIP_RAIL_SUCCESS;
        std::snprintf(entry.name, sizeof entry.name, "%s", sender);
        std::memcpy(entry.mxid, parsed.id, sizeof parsed.id);
    }
    close(fd);
    if (count == 0) return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    // Drop repeated answers (one device hears the directed and the limited broadcast).
    unsigned kept = 0;
    for (unsigned i = 0; i < count; ++i) {
        bool repeated = false;
        for (unsigned j = 0; j < kept && !repeated; ++j)
            repeated = std::strcmp(foundDevices[j].name, foundDevices[i].name) == 0 &&
                       std::strcmp(foundDevices[j].mxid, foundDevices[i].mxid) == 0;
        if (!repeated) foundDevices[kept++] = foundDevices[i];
    }
    for (unsigned i = kept; i < count; ++i) std::memset(&foundDevices[i], 0, sizeof(deviceDesc_t));
    *out_amountOfFoundDevices = kept;
    return ZIP_RAIL_PLATFORM_SUCCESS;
}

int tcpipPlatformConnect(const char*, const char* devPath, void** fd) {
    if (devPath == nullptr || fd == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    const size_t length = strnlen(devPath, kMaxDevicePath + 1);
    if (length == 0 || length > kMaxDevicePath) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    char addressText[kMaxDevicePath + 1] = {};
    int port = ZIPRAIL_TCPIP_LINK_PORT;
    if (std::sscanf(devPath, "%255[^:]", addressText) < 1) return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    if (const char* portText = devPath + std::strlen(addressText); *portText == ':') {
        // A port beyond int is refused: %d wrapped "4294967297" onto port 1. Text that is no
        // number leaves the default port, as before.
        if (std::from_chars(portText + 1, devPath + length, port).ec == std::errc::result_out_of_range)
            return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, addressText, &address.sin_addr) != 1)
        return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return ZIP_RAIL_PLATFORM_ERROR;
    int on = 1;
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        std::fprintf(stderr, "setsockopt TCP_NODELAY: %s\n", std::strerror(errno));
        close(sock);
        return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    }
    applySendBufferSize(sock);
    if (connectBounded(sock, address, ZIPRAIL_TCPIP_CONNECT_TIMEOUT_MS) != 0) {
        close(sock);
        return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    }
    *fd = reinterpret_cast<void*>(fdKeyCreate(std::make_shared<ZiprailTransportHandle>(sock)));
    return ZIP_RAIL_PLATFORM_SUCCESS;
}

int tcpipPlatformConnectAsTcp(ZiprailProtocol_t* protocol, const char* devPathRead, const char* devPathWrite,
                              void** fd) {
    if (protocol == nullptr) return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
    *protocol = ZIP_RAIL_TCP_IP;
    return tcpipPlatformConnect(devPathRead, devPathWrite, fd);
}

void* tcpipPlatformRegisterAccepted(int socketFd) {
    int on = 1;
    setsockopt(socketFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    applySendBufferSize(socketFd);
    return reinterpret_cast<void*>(fdKeyCreate(std::make_shared<ZiprailTransportHandle>(socketFd)));
}

// Reads into the caller's buffer in place, with the handle's inbox as the receive's second
// piece: one system call brings a header with its payload and whatever follows, and only what
// overshoots the asked size lands in the inbox (to be copied out by the next read).
int tcpipPlatformRead(void* fd, void* data, uint64_t size) {
    auto handle = lookup(fd);
    if (!handle) return -1;
    ZiprailTransportHandle::Inbox& inbox = handle->inbox;
    auto* p = static_cast<uint8_t*>(data);
    size_t want = static_cast<size_t>(size);
    if (want > 0 && inbox.begin < inbox.end) {
        const size_t n = std::min(want, inbox.end - inbox.begin);
        std::memcpy(p, inbox.bytes.data() + inbox.begin, n);
        inbox.begin += n;
        p += n;
        want -= n;
    }
    if (want == 0) return 0;
    if (inbox.bytes.empty()) inbox.bytes.resize(kInboxSize);
    inbox.begin = inbox.end = 0;
    const size_t spill = want < kHeaderSpill ? kHeaderSpill : kInboxSize;
    ReceiveRoom::before(handle->fd, want, inbox.receiveRoom);
    ReceiveLowWater lowWater(handle->fd, want);
    while (want > 0) {
        lowWater.before(want);
        iovec pieces[2] = {{p, want}, {inbox.bytes.data(), spill}};
        const ssize_t n = readv(handle->fd, pieces, 2);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        const size_t got = static_cast<size_t>(n);
        if (got >= want) {
            inbox.end = got - want;
            return 0;
        }
        p += got;
        want -= got;
    }
    return 0;
}

int tcpipPlatformWrite(void* fd, const void* data, uint64_t size) {
    auto handle = lookup(fd);
    if (!handle) return -1;
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = send(handle->fd, p + done, static_cast<size_t>(size - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<uint64_t>(n);
    }
    return 0;
}

int tcpipPlatformTryWrite(void* fd, const void* data, uint64_t size) {
    auto handle = lookup(fd);
    if (!handle) return -1;
    for (;;) {
        const ssize_t n = send(handle->fd, data, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

int64_t tcpipPlatformTryWriteGather(void* fd, const struct iovec* pieces, int count) {
    auto handle = lookup(fd);
    if (!handle) return -1;
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = static_cast<size_t>(count);
    for (;;) {
        const ssize_t n = sendmsg(handle->fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

int tcpipPlatformWriteGather(void* fd, const struct iovec* pieces, int count) {
    auto handle = lookup(fd);
    if (!handle) return -1;
    // Several events (a header and payloads each) at a time; more pieces than usual on the heap.
    constexpr int kUsualPieces = 64;
    if (count <= 0) return 0;
    iovec usual[kUsualPieces];
    std::vector<iovec> more;
    iovec* next = usual;
    if (count > kUsualPieces) {
        more.assign(pieces, pieces + count);
        next = more.data();
    } else {
        std::memcpy(usual, pieces, sizeof(iovec) * static_cast<size_t>(count));
    }
    while (count > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = sendmsg(handle->fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        // Step past what went out; a partly sent piece continues where it stopped.
        while (count > 0 && static_cast<size_t>(n) >= next->iov_len) {
            n -= static_cast<ssize_t>(next->iov_len);
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + n;
            next->iov_len -= static_cast<size_t>(n);
        }
    }
    return 0;
}

int tcpipPlatformClose(void* fd) {
    std::shared_ptr<ZiprailTransportHandle> handle;
    const int found = fdKeyLookup(reinterpret_cast<uint64_t>(fd), &handle);
    if (found == kFdKeyClosed) {
        zDebug("link %llx has been closed", static_cast<unsigned long long>(reinterpret_cast<uint64_t>(fd)));
        return -1;
    }
    if (found != 0) {
        zFatal("Cannot find file descriptor by key");
        return -1;
    }
    // Shut down now so a blocked receive or send returns; the descriptor closes with the last holder.
    if (shutdown(handle->fd, SHUT_RDWR) != 0) zDebug("Error shutting down socket: %d", errno);
    if (fdKeyDestroy(reinterpret_cast<uint64_t>(fd)) != 0) {
        zFatal("Cannot destroy file descriptor key");
        return -1;
    }
    return 0;
}

int tcpipPlatformBootBootloader(const char* name) {
    if (name == nullptr || name[0] == 0) return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    in_addr address{};
    if (inet_pton(AF_INET, name, &address) != 1) return ZIP_RAIL_PLATFORM_ERROR;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return ZIP_RAIL_PLATFORM_ERROR;
    setReceiveTimeout(fd, 100);
    const int rc = sendRequest(fd, ZIPRAIL_TCPIP_BOOTLOADER_REQUEST, address.s_addr);
    close(fd);
    return rc == 0 ? 0 : ZIP_RAIL_PLATFORM_ERROR;
}

namespace {
int tcpipSearch(const deviceDesc_t& requirements, deviceDesc_t* out, unsigned size, unsigned* count, int timeoutMs) {
    *count = 0;
    if (!ziprailProtocolReady(ZIP_RAIL_TCP_IP)) return 0;
    if (out == nullptr) {
        zAssertFailed("(out_foundDevices)");
        return ZIP_RAIL_PLATFORM_ERROR;
    }
    if (requirements.platform == ZIP_RAIL_MYRIAD_2) return ZIP_RAIL_PLATFORM_ERROR;
    if (requirements.state == ZIP_RAIL_UNBOOTED) return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    if (size == 0) return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
    return tcpipDiscoverDevices(requirements, out, size, count, timeoutMs);
}

void tcpipTransportStart() {
    if (tcpip_initialize() != 0) ziprailSetProtocolReady(ZIP_RAIL_TCP_IP, false);
}

int tcpipTransportFind(ZiprailProtocol_t, const deviceDesc_t& requirements, deviceDesc_t* out, unsigned size,
                       unsigned* count, int timeoutMs) {
    if (!ziprailProtocolReady(ZIP_RAIL_TCP_IP)) return ziprailNotReady(ZIP_RAIL_TCP_IP);
    return tcpipSearch(requirements, out, size, count, timeoutMs);
}

int tcpipTransportNoFirmware(const deviceDesc_t*, const char*, size_t) {
    return ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND;
}

int tcpipTransportConnect(ZiprailProtocol_t*, const char* devPathRead, const char* devPathWrite, void** fd) {
    return tcpipPlatformConnect(devPathRead, devPathWrite, fd);
}

int tcpipTransportClose(ZiprailProtocol_t, void* fd) {
    return tcpipPlatformClose(fd);
}

int tcpipTransportRead(ZiprailProtocol_t, void* fd, void* data, uint64_t size) {
    return tcpipPlatformRead(fd, data, size);
}

int tcpipTransportWrite(ZiprailProtocol_t, void* fd, const void* data, uint64_t size) {
    return tcpipPlatformWrite(fd, data, size);
}

// TCP/IP or local shared memory: searched and connected as TCP/IP; the link then runs as TCP/IP,
// so a transfer asked of this protocol itself is a caller's mistake.
int tcpipOrLocalFind(ZiprailProtocol_t, const deviceDesc_t& requirements, deviceDesc_t* out, unsigned size,
                     unsigned* count, int timeoutMs) {
    tcpipSearch(requirements, out, size, count, timeoutMs);
    return 0;
}

int tcpipOrLocalRead(ZiprailProtocol_t, void*, void*, uint64_t) {
    zError("Failed to read with TCP_IP_OR_LOCAL_SHDMEM\n");
    return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
}

int tcpipOrLocalWrite(ZiprailProtocol_t, void*, const void*, uint64_t) {
    zError("Failed to write with TCP_IP_OR_LOCAL_SHDMEM\n");
    return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
}

int tcpipOrLocalWriteFd(void*, long, int) {
    zError("Failed to write FD with TCP_IP_OR_LOCAL_SHDMEM\n");
    return ZIP_RAIL_PLATFORM_INVALID_PARAMETERS;
}
}  // namespace

const ZiprailTransportOps ziprailTcpIpTransport = {
    .start = tcpipTransportStart,
    .findDevices = tcpipTransportFind,
    .bootBootloader = tcpipPlatformBootBootloader,
    .bootFirmware = tcpipTransportNoFirmware,
    .connect = tcpipTransportConnect,
    .adoptSocket = tcpipPlatformRegisterAccepted,
    .close = tcpipTransportClose,
    .read = tcpipTransportRead,
    .write = tcpipTransportWrite,
    .writeGather = tcpipPlatformWriteGather,
    .tryWrite = tcpipPlatformTryWrite,
    .tryWriteGather = tcpipPlatformTryWriteGather,
    .keyedSocket = true,
};

const ZiprailTransportOps ziprailTcpIpOrLocalTransport = {
    .findDevices = tcpipOrLocalFind,
    .connect = tcpipPlatformConnectAsTcp,
    .read = tcpipOrLocalRead,
    .write = tcpipOrLocalWrite,
    .writeFd = tcpipOrLocalWriteFd,
};
