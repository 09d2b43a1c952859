/*
 * Carries one accepted socket through TLS if its stream type has it, then the HTTP upgrade
 * request, the owner's verdict and the websocket handshake, after which frames flow both ways.
 * Each asynchronous step starts the next from its completion handler, whose shared pointer keeps
 * the session alive; once no handler holds one and nobody else does, the session is destroyed.
 * Reading and writing then run as two separate chains. Senders fill _pending under _sendMutex, the
 * write chain moves it into _batch, and the read chain alone notices the end of an open connection
 * and reports it.
 */
#pragma once
// One websocket connection over Beast, generic over the stream under the websocket layer. Only
// BeastSessionPlain.cpp and BeastSessionTls.cpp include this, each instantiating one stream
// type: each is a heavy unit of its own, and the two compile in parallel.

// First: it declares a write overload Beast's websocket code must see (see there).
#include "remote_connection/websocket/transport/BeastPlainStream.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "remote_connection/websocket/transport/BeastSessionStart.hpp"

namespace foxglove::beast_transport {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// Entries keep the order of the header, and empty ones are dropped: "a, ,b" gives "a" and "b", and
// an empty header gives an empty list.
inline std::vector<std::string> splitSubprotocols(beast::string_view header) {
    std::vector<std::string> out;
    size_t start = 0;
    // With "a," (size 2) the second pass starts at 2, which substr still accepts, yields an empty
    // token and moves start to 3, ending the loop.
    while (start <= header.size()) {
        size_t end = header.find(',', start);
        if (end == beast::string_view::npos) end = header.size();
        auto token = header.substr(start, end - start);
        while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
        if (!token.empty()) out.emplace_back(token);
        start = end + 1;
    }
    return out;
}

/// One connection: handshake, read loop and the send queue. Every Beast call runs on the
/// network thread; other threads only touch the queue under its mutex and post work.
template <class NextLayer>
class Session final : public Connection, public std::enable_shared_from_this<Session<NextLayer>> {
   public:
    static constexpr bool kTls = !std::is_same_v<NextLayer, PlainStream>;

    // The trailing arguments go to the websocket stream, which builds NextLayer from them: a
    // socket alone for plain connections, a socket and the context for TLS.
    template <class... StreamArgs>
    Session(SessionHost& transport, std::shared_ptr<ssl::context> tls, std::string endpoint, StreamArgs&&... args)
        : _transport(transport), _tls(std::move(tls)), _ws(std::forward<StreamArgs>(args)...), _endpoint(std::move(endpoint)) {}

    void start();

    const std::string& endpointText() const override { return _endpoint; }
    const std::string& resource() const override { return _resource; }

    // The data pointer is taken before the shared pointer is moved into the item. It stays valid
    // because only ownership moves, not the string itself.
    void send(FrameBytes bytes, bool text) override {
        Item item;
        item.body.data = reinterpret_cast<const uint8_t*>(bytes->data());
        item.body.size = bytes->size();
        item.body.owner = std::move(bytes);
        item.kind = text ? Kind::Text : Kind::Binary;
        enqueue(std::move(item));
    }
    // The head is copied into the item, so the caller may reuse its buffer at once; the body is
    // held through its owner until its batch is done.
    void sendBinary(const uint8_t* head, size_t headSize, SharedPayload body) override {
        if (headSize > kMaxHead) throw std::length_error("frame head too long");
        Item item;
        std::copy(head, head + headSize, item.head.begin());
        item.headSize = static_cast<uint8_t>(headSize);
        item.body = std::move(body);
        item.kind = Kind::Binary;
        enqueue(std::move(item));
    }
    size_t queuedFrames() const override { return _queuedFrames.load(); }
    size_t queuedBytes() const override { return _queuedBytes.load(); }

    // Only the first call on an open connection has an effect, since the exchange from Open to
    // Closing fails otherwise. From then on enqueue() refuses new frames, while those queued
    // earlier still go out ahead of the Close item.
    void close(uint16_t code, const std::string& reason) override {
        net::post(_ws.get_executor(), [self = this->shared_from_this(), code, reason] {
            auto expected = State::Open;
            if (!self->_state.compare_exchange_strong(expected, State::Closing)) return;
            std::lock_guard lock(self->_sendMutex);
            Item item;
            item.kind = Kind::Close;
            item.code = code;
            item.reason = reason;
            self->_pending.push_back(std::move(item));
            self->scheduleWriteLocked();
        });
    }

    // Frames still queued are lost. The owner hears of the end through the pending read, which
    // fails once the socket is closed and runs ended().
    void terminate() override {
        net::post(_ws.get_executor(), [self = this->shared_from_this()] { self->closeSocket(); });
    }

   private:
    // An open connection may go to Ended directly when a read fails, or by way of Closing after
    // close(). Frames are accepted in Open alone.
    enum class State { Handshaking, Open, Closing, Ended };
    enum class Kind { Text, Binary, Close };
    // Text and Binary items use head and body; a Close item uses code and reason instead. The head
    // sits inside the item, so it needs no allocation of its own.
    struct Item {
        std::array<uint8_t, kMaxHead> head{};
        uint8_t headSize = 0;
        SharedPayload body;
        Kind kind = Kind::Binary;
        uint16_t code = 0;
        std::string reason;
    };

    // Runs on the sender's thread. The counters rise under the same lock as the push, so
    // takeBatch() cannot zero them between the two. Head bytes count as well: a 5-byte head with a
    // 1000-byte body adds 1005.
    void enqueue(Item item) {
        if (_state.load() != State::Open) throw std::runtime_error("invalid state");
        const size_t size = item.headSize + item.body.size;
        std::lock_guard lock(_sendMutex);
        _pending.push_back(std::move(item));
        _queuedFrames.fetch_add(1);
        _queuedBytes.fetch_add(size);
        scheduleWriteLocked();
    }

    // The caller must hold _sendMutex. _writing stays true from this post until takeBatch() finds
    // nothing to do, so there is one write chain at a time; Beast allows no second write while one
    // is outstanding.
    void scheduleWriteLocked() {
        if (_writing) return;
        _writing = true;
        net::post(_ws.get_executor(), [self = this->shared_from_this()] { self->takeBatch(); });
    }

    // The writer takes every queued frame at once, so the queue figures fall to 0 here.
    void takeBatch() {
        {
            std::lock_guard lock(_sendMutex);
            // Clearing _writing under the lock that guards the push leaves no gap: a frame added
            // just afterwards finds it false and posts a new writer.
            if (_pending.empty() || _state.load() == State::Ended) {
                _writing = false;
                return;
            }
            // Moving the items out keeps the lock short, so senders can fill _pending again while
            // this batch is on its way to the socket.
            _batch.assign(std::make_move_iterator(_pending.begin()), std::make_move_iterator(_pending.end()));
            _pending.clear();
            _queuedFrames.store(0);
            _queuedBytes.store(0);
        }
        _batchIndex = 0;
        writeNext();
    }

    void writeNext() {
        // Clearing the batch releases the bodies of all its frames together. takeBatch() then
        // looks for frames that arrived meanwhile: with three written, the index is 3, equal to
        // the size, and the next round starts at 0.
        if (_batchIndex == _batch.size()) {
            _batch.clear();
            takeBatch();
            return;
        }
        // The reference and the buffers below must stay valid until the write completes. They do,
        // because _batch is not changed before its last item has been written.
        auto& item = _batch[_batchIndex++];
        auto self = this->shared_from_this();
        // A Close item ends the write chain: nothing calls writeNext() again and _writing stays
        // true, so no later post can start a write behind the close frame.
        if (item.kind == Kind::Close) {
            _ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(item.code), item.reason), [self](beast::error_code) {
                // The read loop sees the peer's answer (or the time-out) and ends the connection.
                std::lock_guard lock(self->_sendMutex);
                self->_pending.clear();
                self->_batch.clear();
            });
            return;
        }
        _ws.text(item.kind == Kind::Text);
        // One websocket frame gathered from the head and the shared body: a body broadcast to
        // several viewers stays one buffer.
        const std::array<net::const_buffer, 2> parts{net::const_buffer(item.head.data(), item.headSize),
                                                     net::const_buffer(item.body.data, item.body.size)};
        _ws.async_write(parts, [self](beast::error_code ec, size_t) {
            // After a failed write the chain stops here. Closing the socket makes the outstanding
            // read fail too, and that leads to ended().
            if (ec) {
                self->closeSocket();
                return;
            }
            self->writeNext();
        });
    }

    // Operations still pending on the socket complete with an error, which is how the read and
    // write chains learn of it. Closing a second time does no harm, as the error is ignored.
    void closeSocket() {
        beast::error_code ignored;
        beast::get_lowest_layer(_ws).socket().close(ignored);
    }

    void readRequest();
    void onRequest();
    void refuse();
    void acceptWebsocket();
    void readFrame();
    void ended();

    SessionHost& _transport;
    std::shared_ptr<ssl::context> _tls;  // outlives the stream that refers to it
    websocket::stream<NextLayer> _ws;
    const std::string _endpoint;
    std::string _resource;
    beast::flat_buffer _buffer;
    // A parser serves one message only, so it is built in place when the read begins.
    std::optional<http::request_parser<http::string_body>> _parser;
    http::request<http::string_body> _request;
    // A member because the asynchronous write refers to the message until its handler runs.
    http::response<http::string_body> _refusal;
    // Atomic because enqueue() reads it on the sender's thread, whereas the changes are made on
    // the network thread.
    std::atomic<State> _state{State::Handshaking};
    // Set just before onConnectionOpen and cleared before onConnectionClose, so the owner gets one
    // close for an open and none for a connection that failed its handshake.
    bool _opened = false;

    std::mutex _sendMutex;
    std::deque<Item> _pending;
    bool _writing = false;
    // Both figures can be read without the lock. Close items are not counted in them.
    std::atomic<size_t> _queuedFrames{0};
    std::atomic<size_t> _queuedBytes{0};
    std::vector<Item> _batch;  // network thread only
    size_t _batchIndex = 0;
};

// The deadline is set once and covers the TLS handshake and the reading of the request together:
// with 5000 ms, a TLS handshake of 3 s leaves 2 s for the request.
template <class NextLayer>
void Session<NextLayer>::start() {
    beast::get_lowest_layer(_ws).expires_after(_transport.settings().handshakeTimeout);
    if constexpr (kTls) {
        _ws.next_layer().async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec) {
                self->_transport.log(WebSocketLogLevel::Debug, "TLS handshake with " + self->_endpoint + " failed: " + ec.message());
                return;
            }
            self->readRequest();
        });
    } else {
        readRequest();
    }
}

template <class NextLayer>
void Session<NextLayer>::readRequest() {
    _parser.emplace();
    _parser->body_limit(_transport.settings().maxHttpBody);
    // Reads from the layer below the websocket stream, since the connection still speaks plain
    // HTTP at this point. The body limit has to be in place before this read.
    http::async_read(_ws.next_layer(), _buffer, *_parser, [self = this->shared_from_this()](beast::error_code ec, size_t) {
        if (ec) {
            self->_transport.log(WebSocketLogLevel::Debug, "Handshake request from " + self->_endpoint + " failed: " + ec.message());
            return;
        }
        self->onRequest();
    });
}

template <class NextLayer>
void Session<NextLayer>::onRequest() {
    _request = _parser->release();
    _resource = std::string(_request.target());
    if (!websocket::is_upgrade(_request)) {
        refuse();
        return;
    }
    // Starts as false so that an exception from the owner's check counts as a refusal. It is
    // caught here because it would otherwise leave the handler and end the network loop for every
    // connection.
    bool accepted = false;
    try {
        accepted = _transport.events().acceptHandshake(this->shared_from_this(),
                                                       splitSubprotocols(_request[http::field::sec_websocket_protocol]));
    } catch (const std::exception& e) {
        _transport.log(WebSocketLogLevel::Error, std::string("Handshake validation failed: ") + e.what());
    }
    if (!accepted) {
        refuse();
        return;
    }
    acceptWebsocket();
}

template <class NextLayer>
void Session<NextLayer>::refuse() {
    _refusal = http::response<http::string_body>(http::status::bad_request, _request.version());
    _refusal.set(http::field::server, "tarvik");
    _refusal.keep_alive(false);
    _refusal.prepare_payload();
    http::async_write(_ws.next_layer(), _refusal, [self = this->shared_from_this()](beast::error_code, size_t) {
        // Shutting down only the sending side lets the peer read the reply and then see the end of
        // the stream.
        beast::error_code ignored;
        beast::get_lowest_layer(self->_ws).socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
}

template <class NextLayer>
void Session<NextLayer>::acceptWebsocket() {
    const auto& settings = _transport.settings();
    // The websocket layer takes over with its own timers from here; the deadline set in start()
    // would otherwise still strike the open connection.
    beast::get_lowest_layer(_ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = settings.handshakeTimeout;
    // A viewer may stay silent for as long as it likes without being dropped, and no pings are
    // sent to test it.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    _ws.set_option(timeouts);
    // The configured subprotocol goes into the reply whatever the client offered, so
    // acceptHandshake() has to turn away clients that did not ask for it.
    _ws.set_option(websocket::stream_base::decorator([protocol = settings.subprotocol](websocket::response_type& response) {
        response.set(http::field::sec_websocket_protocol, protocol);
        response.set(http::field::server, "tarvik");
    }));
    websocket::permessage_deflate deflate;
    deflate.server_enable = settings.perMessageDeflate;
    _ws.set_option(deflate);
    _ws.read_message_max(settings.maxMessageSize);
    // Keeps each message in one frame, so that a large body can be handed to the stream whole
    // instead of in pieces the size of Beast's write buffer.
    _ws.auto_fragment(false);
    _ws.async_accept(_request, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) {
            self->_transport.log(WebSocketLogLevel::Debug, "Websocket handshake with " + self->_endpoint + " failed: " + ec.message());
            return;
        }
        // The state must be Open before the callback, or a frame sent from onConnectionOpen would
        // be refused. Reading starts after the callback returns, so no message can precede it.
        self->_state = State::Open;
        self->_opened = true;
        self->_transport.events().onConnectionOpen(self);
        self->readFrame();
    });
}

template <class NextLayer>
void Session<NextLayer>::readFrame() {
    _ws.async_read(_buffer, [self = this->shared_from_this()](beast::error_code ec, size_t size) {
        if (ec) {
            self->ended();
            return;
        }
        // The message is copied out and consumed before the callback, leaving the buffer free for
        // the next read. That read starts only when onMessage returns, so messages arrive one by
        // one and in order.
        auto payload = std::make_shared<std::string>(beast::buffers_to_string(self->_buffer.data()));
        self->_buffer.consume(size);
        self->_transport.events().onMessage(self, std::move(payload), self->_ws.got_text());
        self->readFrame();
    });
}

template <class NextLayer>
void Session<NextLayer>::ended() {
    // Stops further sends and makes a writer already posted give up. _batch is left alone because
    // a write in progress may still be using its buffers.
    _state = State::Ended;
    {
        std::lock_guard lock(_sendMutex);
        _pending.clear();
        _queuedFrames = 0;
        _queuedBytes = 0;
    }
    closeSocket();
    if (_opened) {
        _opened = false;
        _transport.events().onConnectionClose(this->shared_from_this());
    }
}

}  // namespace foxglove::beast_transport
