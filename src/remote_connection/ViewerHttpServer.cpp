/*
 * Serves the viewer's files over HTTP from a bundle held in memory and prints which address to
 * open. initHttpServer sets the order: construct with the bundle, bind, print the advice, start.
 * Binding runs on the caller's thread, so a port that cannot be taken is reported as a return
 * value, while requests are accepted on a thread of their own. The destructor ends that thread and
 * joins it.
 */
#include "remote_connection/ViewerHttpServer.hpp"

#include <sys/socket.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <utility>

#include "remote_connection/RemoteConnectionImpl.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/Resources.hpp"
#include "utility/media/MimeTypes.hpp"

namespace tavk {

struct ViewerHttpServer::Impl {
    httplib::Server server;
    std::thread thread;
    // Tells the destructor that listening has returned, so that it does not wait for ever for a
    // server that ended before it was seen running.
    std::atomic<bool> loopEnded{false};
};

ViewerHttpServer::ViewerHttpServer(TarXzAccessor bundle) : impl(std::make_unique<Impl>()) {
    // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second server take the
    // same port and share its connections instead of failing.
    impl->server.set_socket_options([](socket_t sock) {
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    // Shared, not copied: the handler is a copyable function object holding the whole bundle.
    auto files = std::make_shared<const TarXzAccessor>(std::move(bundle));
    impl->server.Get("/(.*)", [files](const httplib::Request& request, httplib::Response& response) {
        std::string path = request.matches.size() > 1 ? request.matches[1].str() : std::string();
        if (path.empty() || path == "/") path = "index.html";
        // The capture has no leading slash: "/assets/a.js" looks up "index/assets/a.js", and "/"
        // gives an empty path and so "index/index.html".
        const std::string key = "index/" + path;
        if (const auto file = files->getFile(key)) {
            response.set_content(reinterpret_cast<const char*>(file->data()), file->size(), getMimeType(key));
        } else {
            response.status = 404;
            response.set_content("File not found", "text/plain");
        }
    });
}

ViewerHttpServer::~ViewerHttpServer() {
    // Without a call to start there is no thread to end, as after a failed bind.
    if (!impl->thread.joinable()) return;
    // stop() does nothing before the loop runs, and the loop would then never end.
    while (!impl->server.is_running() && !impl->loopEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl->server.stop();
    impl->thread.join();
}

bool ViewerHttpServer::bind(const std::string& address, std::uint16_t port) {
    return impl->server.bind_to_port(address, port);
}

// Needs a successful bind first, because listen_after_bind uses the socket opened there.
void ViewerHttpServer::start() {
    impl->thread = std::thread([this] {
        impl->server.listen_after_bind();
        impl->loopEnded = true;
    });
}

void printViewerAdvice(std::ostream& out, const std::string& host, std::uint16_t port) {
    out << "To connect to the VYRE visualizer use the following:" << std::endl;
    out << "If you are opening the visualizer locally, open http://localhost:" << port << " in your browser"
        << std::endl;
    // The addresses for another machine are printed only for port 8082; with 8090, for example,
    // the text asks for 8082 instead.
    if (port == 8082) {
        out << "If you are using peripheral mode and viewing from another machine, open http://" << host
            << ":8082 in your browser" << std::endl;
        out << "If you are using vyreapp base image, open https://" << host << ":9000 in your browser" << std::endl;
    } else {
        out << "If you are using peripheral mode and viewing from another machine, set the http port to 8082. "
               "Your current port setting is: "
            << port << std::endl;
        out << "If you are using vyreapp base image, set the http port to 8082. Your current port setting is: " << port
            << std::endl;
    }
    out.flush();
}

std::string viewerAdviceHost(const std::string& address) {
    return address == "0.0.0.0" ? platform::getLocalIpAddress() : address;
}

bool RemoteConnectionImpl::initHttpServer(const std::string& address, std::uint16_t port) {
    httpServer = std::make_unique<ViewerHttpServer>(Resources::getInstance().getEmbeddedVisualizer());
    if (!httpServer->bind(address, port)) {
        logger::error("Failed to bind the http server to port {}", port);
        return false;
    }
    // Printed only after the bind succeeded, so the advice never names a port that could not be
    // taken.
    printViewerAdvice(std::cout, viewerAdviceHost(address), port);
    httpServer->start();
    return true;
}

}  // namespace tavk
