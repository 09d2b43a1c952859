#pragma once
// The TCP stream under a plain websocket connection. Asio's async_write hands a stream at most
// 64 KiB per write_some call, so Beast writes a frame of a megabyte in sixteen sendmsg calls or
// more; on loopback those small sends move the bytes at some 60 % of the rate of sends of the
// whole frame. Under a stream type of its own, Beast's writes here take whatever the socket accepts of
// the rest of the frame at once. The bytes on the wire stay the same.
//
// Include before any Beast websocket header: Beast's write operations call boost::asio::async_write
// by its qualified name, so the overload below must be declared before their definitions.

#ifdef BOOST_BEAST_WEBSOCKET_IMPL_WRITE_HPP
#error "BeastPlainStream.hpp must come before Beast's websocket headers, or its writes go unseen"
#endif

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/rate_policy.hpp>
#include <cstddef>
#include <limits>
#include <utility>

namespace foxglove::beast_transport {

/// Beast's unlimited rate, as a type of its own to tell the plain connections' stream apart.
struct WholeWrites : boost::beast::unlimited_rate_policy {};

using PlainStream = boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::any_io_executor, WholeWrites>;

/// Transfers everything, offering the stream all that is left on every call.
struct AllThatIsLeft {
    std::size_t operator()(const boost::system::error_code& ec, std::size_t) const {
        return ec ? 0 : std::numeric_limits<std::size_t>::max();
    }
};

}  // namespace foxglove::beast_transport

namespace boost::asio {

template <class ConstBufferSequence, class WriteHandler>
auto async_write(foxglove::beast_transport::PlainStream& stream, const ConstBufferSequence& buffers, WriteHandler&& handler) {
    return boost::asio::async_write(stream, buffers, foxglove::beast_transport::AllThatIsLeft{},
                                    std::forward<WriteHandler>(handler));
}

}  // namespace boost::asio
