#pragma once
// A cable pull inside the soak's own network namespace: blackhole routes for one device's
// address, both ways (packets to it and packets from it), so its links go silent without being
// reset or closed, as when the cable between host and device is pulled.

#include <string>

namespace soak {

class NetworkPull {
public:
    /// Empty when pulls can be made here (inside scripts/netns-run.sh); else why not.
    static std::string unavailable();
    /// Readies the namespace's routing once: the device rules must come before the lookup of
    /// local addresses, which loopback traffic otherwise meets first. Empty, or what failed.
    static std::string prepare();
    /// Empty, or what failed.
    static std::string pull(const std::string& address);
    static std::string plug(const std::string& address);
};

}  // namespace soak
