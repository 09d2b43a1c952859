// The emulated gate's HTTP interface (cpp-httplib), on port 11492 of the device's own address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tavk/emulator/GateService.hpp"

namespace tavk::emulator {

struct GateHttpServer::Impl {
    httplib::Server server;
    std::thread thread;
    int silentFd = -1;  // NeverAccept: a listening socket nobody accepts on
};

GateHttpServer::GateHttpServer(GateService& service, const std::string& address, Mode mode, int port)
    : impl(std::make_unique<Impl>()) {
    if (mode == Mode::NeverAccept) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        impl->silentFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(impl->silentFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(impl->silentFd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
            ::listen(impl->silentFd, 1) != 0) {
            ::close(impl->silentFd);
            throw std::runtime_error("cannot bind the gate port on " + address);
        }
        return;
    }
    // SO_REUSEADDR alone: a second gate on the same address must fail to bind, not share it.
    impl->server.set_socket_options([](socket_t sock) {
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    auto serve = [&service](const httplib::Request& request, httplib::Response& response) {
        std::optional<GateService::Upload> upload;
        if (request.is_multipart_form_data() && request.has_file("file")) {
            const auto file = request.get_file_value("file");
            upload = GateService::Upload{file.name, file.filename, file.content_type, file.content};
        }
        const auto reply = service.handle(request.method, request.path, request.body, upload);
        response.status = reply.status;
        if (reply.filename) response.set_header("X-Filename", *reply.filename);
        response.set_content(reply.body, reply.contentType.c_str());
    };
    impl->server.Get(".*", serve);
    impl->server.Post(".*", serve);
    impl->server.Delete(".*", serve);
    if (!impl->server.bind_to_port(address.c_str(), port))
        throw std::runtime_error("cannot bind the gate port on " + address);
    impl->thread = std::thread([this] { impl->server.listen_after_bind(); });
    while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

GateHttpServer::~GateHttpServer() {
    if (impl->silentFd >= 0) ::close(impl->silentFd);
    if (impl->thread.joinable()) {
        impl->server.stop();
        impl->thread.join();
    }
}

}  // namespace tavk::emulator
