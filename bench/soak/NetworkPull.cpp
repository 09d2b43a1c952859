#include "NetworkPull.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace soak {
namespace {

// The table whose only route is a blackhole; a pulled device's traffic is looked up there.
constexpr const char* kTable = "7717";
constexpr const char* kPreference = "10";

// Runs `ip` with these arguments (posix_spawn: this process has threads); true on status 0.
bool ip(std::vector<std::string> args, bool quiet = false) {
    args.insert(args.begin(), "ip");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string both(const std::string& verb, const std::string& address) {
    const bool to = ip({"rule", verb, "pref", kPreference, "to", address + "/32", "lookup", kTable});
    const bool from = ip({"rule", verb, "pref", kPreference, "from", address + "/32", "lookup", kTable});
    return to && from ? "" : "ip rule " + verb + " for " + address + " failed";
}

}  // namespace

std::string NetworkPull::unavailable() {
    const char* inside = std::getenv("TARVIK_IN_NETNS");
    if (!inside || std::string(inside) != "1")
        return "a pull needs the soak's own network namespace: run it under scripts/netns-run.sh";
    return "";
}

std::string NetworkPull::prepare() {
    if (auto why = unavailable(); !why.empty()) return why;
    // Another soak in this namespace may have done it already: the steps that exist are kept.
    ip({"route", "add", "blackhole", "default", "table", kTable}, true);
    ip({"rule", "add", "pref", "100", "lookup", "local"}, true);
    ip({"rule", "del", "pref", "0", "lookup", "local"}, true);
    if (!ip({"route", "show", "table", kTable}, true)) return "no blackhole table: is iproute2 installed?";
    return "";
}

std::string NetworkPull::pull(const std::string& address) {
    return both("add", address);
}

std::string NetworkPull::plug(const std::string& address) {
    return both("del", address);
}

}  // namespace soak
