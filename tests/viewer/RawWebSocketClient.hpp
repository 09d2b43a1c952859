#pragma once
// A minimal websocket client over a plain socket for the server tests: it does the handshake,
// sends masked frames and reads frames, and can simply stop reading, which the dropping tests
// need and a full client library does not allow.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace viewertest {

struct Frame {
    uint8_t opcode = 0;  // 1 text, 2 binary, 8 close
    std::string payload;
};

class RawWebSocketClient {
   public:
    /// Connects to 127.0.0.1:port and sends the upgrade request with the given sub-protocol
    /// header (none when empty); returns after reading the response head, waiting for it at
    /// most `handshakeTimeout`.
    RawWebSocketClient(uint16_t port, const std::string& subprotocols = "foxglove.websocket.v1", int receiveBuffer = 0,
                       std::chrono::milliseconds handshakeTimeout = std::chrono::milliseconds(5000)) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (_fd < 0) throw std::runtime_error("socket failed");
        if (receiveBuffer > 0) ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(_fd);
            throw std::runtime_error("connect failed");
        }
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&local), &length);
        _localPort = ntohs(local.sin_port);
        std::string request = "GET /viewer?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        if (!subprotocols.empty()) request += "Sec-WebSocket-Protocol: " + subprotocols + "\r\n";
        request += "\r\n";
        writeAll(request);
        while (_buffer.find("\r\n\r\n") == std::string::npos) {
            if (!fill(handshakeTimeout)) throw std::runtime_error("no handshake response");
        }
        const auto end = _buffer.find("\r\n\r\n") + 4;
        _responseHead = _buffer.substr(0, end);
        _buffer.erase(0, end);
    }
    ~RawWebSocketClient() {
        if (_fd >= 0) ::close(_fd);
    }
    RawWebSocketClient(const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator=(const RawWebSocketClient&) = delete;

    const std::string& responseHead() const { return _responseHead; }
    bool upgraded() const { return _responseHead.rfind("HTTP/1.1 101", 0) == 0; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(_localPort); }

    void sendText(const std::string& text) { sendFrame(0x1, text); }
    void sendBinary(const std::string& bytes) { sendFrame(0x2, bytes); }

    /// Next data or close frame, or nothing when none arrives in time.
    std::optional<Frame> read(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (auto frame = parse()) return frame;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !fill(left)) return std::nullopt;
        }
    }
    /// Next text frame, skipping binary ones.
    std::string readText(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        while (auto frame = read(timeout)) {
            if (frame->opcode == 1) return frame->payload;
        }
        throw std::runtime_error("no text frame arrived");
    }
    /// Reads the greeting: serverInfo, advertise and advertiseServices.
    void skipGreeting() {
        for (int i = 0; i < 3; ++i) readText();
    }
    int fd() const { return _fd; }

    void sendFrame(uint8_t opcode, const std::string& payload) {
        std::string frame;
        frame.push_back(char(0x80 | opcode));
        const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
        if (payload.size() < 126) {
            frame.push_back(char(0x80 | payload.size()));
        } else if (payload.size() < 65536) {
            frame.push_back(char(0x80 | 126));
            frame.push_back(char(payload.size() >> 8));
            frame.push_back(char(payload.size() & 0xFF));
        } else {
            frame.push_back(char(0x80 | 127));
            for (int i = 7; i >= 0; --i) frame.push_back(char((uint64_t(payload.size()) >> (8 * i)) & 0xFF));
        }
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (size_t i = 0; i < payload.size(); ++i) frame.push_back(char(payload[i] ^ mask[i % 4]));
        writeAll(frame);
    }

   private:
    // A signal (a fuzzer's or profiler's timer) interrupts the calls below; they are retried,
    // and a wait keeps its deadline, instead of taking the interruption for a closed peer.
    void writeAll(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("send failed");
            done += size_t(n);
        }
    }

    bool fill(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::max<std::int64_t>(left.count(), 0)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char chunk[65536];
            const auto n = ::recv(_fd, chunk, sizeof(chunk), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            _buffer.append(chunk, size_t(n));
            return true;
        }
    }

    std::optional<Frame> parse() {
        if (_buffer.size() < 2) return std::nullopt;
        const auto b0 = uint8_t(_buffer[0]);
        const auto b1 = uint8_t(_buffer[1]);
        uint64_t length = b1 & 0x7F;
        size_t offset = 2;
        if (length == 126) {
            if (_buffer.size() < 4) return std::nullopt;
            length = (uint64_t(uint8_t(_buffer[2])) << 8) | uint8_t(_buffer[3]);
            offset = 4;
        } else if (length == 127) {
            if (_buffer.size() < 10) return std::nullopt;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | uint8_t(_buffer[2 + i]);
            offset = 10;
        }
        if (_buffer.size() < offset + length) return std::nullopt;
        Frame frame{uint8_t(b0 & 0x0F), _buffer.substr(offset, length)};
        _buffer.erase(0, offset + length);
        return frame;
    }

    int _fd = -1;
    uint16_t _localPort = 0;
    std::string _buffer;
    std::string _responseHead;
};

}  // namespace viewertest
