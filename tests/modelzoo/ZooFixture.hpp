#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud/http/HttpClient.hpp"
#include "support/ModelHubStandIn.hpp"
#include "support/TempFiles.hpp"
#include "tavk/modelzoo/Settings.hpp"
#include "tavk/modelzoo/Zoo.hpp"
#include "BuildPaths.hpp"

namespace tavk::test {

// The internet check's limit is read once per process and defaults to 1 s, which a TLS handshake
// on a loaded machine (or under a sanitizer) can exceed; children inherit this value too.
inline const bool generousInternetCheck = [] {
    ::setenv("TARVIK_ZOO_INTERNET_CHECK_TIMEOUT", "60000", 0);
    return true;
}();

/// A port on 127.0.0.1 that nothing listens on.
inline int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline NNModelDescription describe(const std::string& model, const std::string& platform = "QRNC4") {
    NNModelDescription d;
    d.model = model;
    d.platform = platform;
    return d;
}

inline std::string slurp(const std::filesystem::path& path) {
    const auto bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

/// Runs a shell command and returns its standard output.
inline std::string runCommand(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> chunk{};
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
    ::pclose(pipe);
    return out;
}

/// A hub stand-in over HTTPS with the test CA, wired into the library's endpoint settings, and
/// an empty cache directory; the settings are restored afterwards.
class ZooTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedDownload = modelzoo::getDownloadEndpoint();
        savedHealth = modelzoo::getHealthEndpoint();
        savedCa = http::getDefaultCaFile();
        modelzoo::setDownloadEndpoint(hub.downloadEndpoint());
        modelzoo::setHealthEndpoint(hub.healthEndpoint());
        http::setDefaultCaFile(testCertificates().caFile);
    }
    void TearDown() override {
        modelzoo::setDownloadEndpoint(savedDownload);
        modelzoo::setHealthEndpoint(savedHealth);
        http::setDefaultCaFile(savedCa);
    }
    std::filesystem::path cache() const { return dir.path / "cache"; }
    std::string get(const NNModelDescription& d, bool useCached = true, const std::string& format = "none") {
        return getModelFromZoo(d, useCached, cache(), "", format);
    }
    /// The text of the exception thrown by `getModelFromZoo`, or "" when it returned.
    std::string failure(const NNModelDescription& d, bool useCached = true, const std::string& format = "none") {
        try {
            get(d, useCached, format);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    /// Runs the child program with the hub and cache of this test; `prefix` goes before it (setpriv).
    std::string child(const std::vector<std::string>& steps, const std::string& prefix = "", const std::string& cacheDir = "") {
        std::string command = prefix + " '" MODELZOO_CHILD "' '" + hub.service.baseUrl() + "' '" + testCertificates().caFile.string() +
                              "' '" + (cacheDir.empty() ? cache().string() : cacheDir) + "'";
        for (const auto& s : steps) command += " '" + s + "'";
        return runCommand(command + " 2>/dev/null");
    }

    ModelHubStandIn hub;
    TempDir dir;

private:
    std::string savedDownload;
    std::string savedHealth;
    std::filesystem::path savedCa;
};

}  // namespace tavk::test
