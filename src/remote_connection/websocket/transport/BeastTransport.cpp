// The websocket transport over Boost.Beast and Boost.Asio: the listening socket and the network
// loop. The connections, plain or over TLS, are compiled in their own units
// (BeastSessionPlain.cpp, BeastSessionTls.cpp); only these files include the Asio and Beast
// headers.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "remote_connection/websocket/transport/BeastSessionStart.hpp"

namespace foxglove {

namespace {

namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;
using beast_transport::SessionHost;
using beast_transport::startPlainSession;
using beast_transport::startTlsSession;

std::string endpointToText(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const auto port = std::to_string(endpoint.port());
    return address.is_v6() ? "[" + address.to_string() + "]:" + port : address.to_string() + ":" + port;
}

// One thread runs the loop and with it the accept chain and the sessions' handlers. Other threads
// reach it through posted work, atomics and the state under _runMutex.
class BeastTransport final : public Transport, public SessionHost {
   public:
    BeastTransport(const TransportSettings& settings, TransportEvents& events, LogCallback log)
        : _settings(settings), _events(events), _log(std::move(log)), _guard(std::in_place, _io.get_executor()) {}

    // run() must have returned by now. Handlers left in _io, and the sessions they hold, are
    // destroyed with it while _settings and _events, declared earlier, still exist.
    ~BeastTransport() override {
        _guard.reset();
        boost::system::error_code ignored;
        _acceptor.close(ignored);
    }

    void listen(const std::string& host, uint16_t port) override {
        // Closes the acceptor before throwing, so that listen() can be tried again from a clean
        // start.
        auto fail = [&](const boost::system::error_code& ec) {
            boost::system::error_code ignored;
            _acceptor.close(ignored);
            throw std::runtime_error("Failed to listen on port " + std::to_string(port) + ": " + ec.message());
        };
        boost::system::error_code ec;
        tcp::resolver resolver(_io);
        const auto results = resolver.resolve(host, std::to_string(port), ec);
        if (ec) fail(ec);
        if (results.empty()) fail(net::error::host_not_found);
        // Only the first address is used, even when the host name resolves to several.
        const tcp::endpoint endpoint = results.begin()->endpoint();
        _acceptor.open(endpoint.protocol(), ec);
        if (ec) fail(ec);
        // Address reuse only (no port sharing), so a second server on the same port fails.
        _acceptor.set_option(net::socket_base::reuse_address(true), ec);
        if (ec) fail(ec);
        _acceptor.bind(endpoint, ec);
        if (ec) fail(ec);
        _acceptor.listen(128, ec);
        if (ec) fail(ec);
        // Asks the socket instead of keeping the requested endpoint: with port 0 the system picks
        // a port, and localPort() then reports the real one.
        _local = _acceptor.local_endpoint(ec);
        if (ec) throw std::runtime_error("Failed to resolve the local endpoint: " + ec.message());
        // Set last, so a thread that sees true also sees the finished _local.
        _listening = true;
    }

    void startAccepting() override { accept(); }
    bool listening() const override { return _listening.load(); }
    std::string localAddress() const override {
        if (!_listening) throw std::runtime_error("not listening");
        const auto address = _local.address();
        return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    }
    uint16_t localPort() const override {
        if (!_listening) throw std::runtime_error("not listening");
        return _local.port();
    }

    void run() override {
        try {
            _io.run();
        } catch (const std::exception& e) {
            log(WebSocketLogLevel::Error, std::string("Network loop ended by an exception: ") + e.what());
        }
        // Reached after an exception as well, when _io.stopped() would still be false; without
        // this flag waitStopped() would wait out its whole timeout.
        std::lock_guard lock(_runMutex);
        _runEnded = true;
        _runCv.notify_all();
    }
    bool stopped() const override { return _io.stopped(); }

    void stopListening() override {
        _listening = false;
        // Posted because the accept chain uses the acceptor on the network thread. Posting before
        // the guard is released ensures the loop cannot run dry and stop before the close has run.
        net::post(_io, [this] {
            boost::system::error_code ignored;
            _acceptor.close(ignored);
        });
        // The loop now ends by itself once the remaining sessions have no work left.
        _guard.reset();
    }

    bool waitStopped(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(_runMutex);
        // Returns at once if the loop has already ended, and false when the time runs out first,
        // as it does for a loop that was never run.
        return _runCv.wait_for(lock, timeout, [this] { return _runEnded || _io.stopped(); });
    }

    // Handlers that have not run yet stay unrun, so connections still open get no
    // onConnectionClose.
    void stopLoop() override { _io.stop(); }

    void log(WebSocketLogLevel level, const std::string& text) const override {
        if (_log) _log(level, text.c_str());
    }
    const TransportSettings& settings() const override { return _settings; }
    TransportEvents& events() override { return _events; }

   private:
    void accept() {
        _acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            // The second test covers an accept that succeeded just before the acceptor was closed;
            // its socket is dropped. Other errors concern a single connection, and accepting goes
            // on.
            if (ec == net::error::operation_aborted || !_acceptor.is_open()) return;
            if (!ec) onAccepted(std::move(socket));
            accept();
        });
    }

    void onAccepted(tcp::socket socket) {
        boost::system::error_code ec;
        // Sends small frames without waiting to gather more data. A failure is logged and the
        // connection kept.
        socket.set_option(tcp::no_delay(true), ec);
        if (ec) log(WebSocketLogLevel::Error, "Failed to set TCP_NODELAY: " + ec.message());
        // Fails when the peer has already gone. The session is started anyway and ends at its
        // first failing read.
        const auto peer = socket.remote_endpoint(ec);
        std::string endpoint = ec ? "Unknown" : endpointToText(peer);
        if (_settings.tls) {
            startTlsSession(*this, std::move(socket), std::move(endpoint));
        } else {
            startPlainSession(*this, std::move(socket), std::move(endpoint));
        }
    }

    const TransportSettings _settings;
    TransportEvents& _events;
    const LogCallback _log;
    // The hint of 1 tells Asio that a single thread runs the loop; posting and stopping from other
    // threads remain allowed.
    net::io_context _io{1};
    // Keeps run() from returning while there is nothing to do, until stopListening() or the
    // destructor releases it.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> _guard;
    tcp::acceptor _acceptor{_io};
    std::atomic<bool> _listening{false};
    tcp::endpoint _local;
    std::mutex _runMutex;
    std::condition_variable _runCv;
    bool _runEnded = false;
};

}  // namespace

// The settings are copied, but events is kept by reference and must outlive the transport.
std::unique_ptr<Transport> Transport::create(const TransportSettings& settings, TransportEvents& events, LogCallback log) {
    return std::make_unique<BeastTransport>(settings, events, std::move(log));
}

}  // namespace foxglove
