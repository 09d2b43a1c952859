#pragma once

#include "utility/InternalApi.hpp"
// The HTTP server that hands out the viewer page from the embedded bundle. cpp-httplib stays
// inside the source file.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace tavk {

class TarXzAccessor;

class TAVK_INTERNAL_API ViewerHttpServer {
public:
    /// Serves the files under "index/" of `bundle` for every GET.
    explicit ViewerHttpServer(TarXzAccessor bundle);
    /// Stops the accept loop and joins its thread.
    ~ViewerHttpServer();
    ViewerHttpServer(const ViewerHttpServer&) = delete;
    ViewerHttpServer& operator=(const ViewerHttpServer&) = delete;

    /// Binds without accepting yet; false when the address or port cannot be had (a port in
    /// use by another server included).
    bool bind(const std::string& address, std::uint16_t port);
    /// Runs the accept loop on its own thread.
    void start();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/// The host the advice names: the address, or for "0.0.0.0" the host's first IPv4 address.
TAVK_INTERNAL_API std::string viewerAdviceHost(const std::string& address);

/// How to open the viewer, for a server on `host` (the address shown to other machines) and
/// `port`.
TAVK_INTERNAL_API void printViewerAdvice(std::ostream& out, const std::string& host, std::uint16_t port);

}  // namespace tavk
