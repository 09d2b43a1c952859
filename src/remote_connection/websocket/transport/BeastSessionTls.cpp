// The connection type of websockets over TLS (Asio's OpenSSL stream under Beast).

#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "remote_connection/websocket/transport/BeastSession.hpp"

namespace foxglove::beast_transport {

namespace {

// OpenSSL's colon-separated list for TLS up to 1.2; TLS 1.3 suites are configured separately.
// Entries starting with "!" remove the ciphers they match for good, whatever the rest of the list
// names.
constexpr const char* kCipherList =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-DSS-AES128-GCM-SHA256:kEDH+AESGCM:ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256:"
    "ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA:"
    "ECDHE-ECDSA-AES256-SHA:DHE-RSA-AES128-SHA256:DHE-RSA-AES128-SHA:DHE-DSS-AES128-SHA256:DHE-RSA-AES256-SHA256:"
    "DHE-DSS-AES256-SHA:DHE-RSA-AES256-SHA:!aNULL:!eNULL:!EXPORT:!DES:!RC4:!3DES:!MD5:!PSK";

// A fresh context per connection, so a certificate replaced on disk is picked up.
std::shared_ptr<ssl::context> createTlsContext(const SessionHost& host) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    // The context negotiates the version with the client; these flags take SSL 2, SSL 3 and TLS
    // 1.0 out of the choice.
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1);
    try {
        // The certificate goes first so that OpenSSL can compare the private key with it and
        // reject one that does not belong to it.
        context->use_certificate_chain_file(host.settings().certificatePath);
        context->use_private_key_file(host.settings().privateKeyPath, ssl::context::pem);
        if (SSL_CTX_set_cipher_list(context->native_handle(), kCipherList) != 1) {
            host.log(WebSocketLogLevel::Error, "Error setting cipher list");
        }
    } catch (const std::exception& e) {
        // A file that cannot be loaded is logged and skips the remaining steps of the block. The
        // context is returned all the same, and the exception does not reach the accept loop.
        host.log(WebSocketLogLevel::Error, std::string("Exception in TLS handshake: ") + e.what());
    }
    return context;
}

}  // namespace

void startTlsSession(SessionHost& host, tcp::socket socket, std::string endpoint) {
    auto context = createTlsContext(host);
    // Taken before the pointer is moved away. The session's _tls then keeps the same context alive
    // for the stream built on this reference.
    auto& contextRef = *context;
    std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(host, std::move(context), std::move(endpoint), std::move(socket),
                                                                    contextRef)
        ->start();
}

}  // namespace foxglove::beast_transport
