// A 100 MB model from the hub stand-in (HTTPS, test CA) through getModelFromZoo, against the
// curl command fetching the same file in the same run, in paired rounds. Prints their
// throughput ratio (goal >= 0.8) and this process's peak resident memory beside the file size.
// The stand-in runs in a child process, so its copy of the file does not count here.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../support/Rules.hpp"
#include "cloud/http/HttpClient.hpp"
#include "support/ModelHubStandIn.hpp"
#include "tavk/modelzoo/Settings.hpp"
#include "tavk/modelzoo/Zoo.hpp"
#include "tavk/platform/Platform.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t FILE_BYTES = 100u * 1024 * 1024;

// Serves the model until the parent closes `control`; reports "<base url> <ca file>" on `report`.
[[noreturn]] void serve(int report, int control) {
    {
        tavk::test::ModelHubStandIn hub(true);
        hub.model("bench/big", "h", {"big.bin"});
        std::string content(FILE_BYTES, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 24);
        tavk::test::ScriptedReply r = tavk::test::reply(200, std::move(content), "application/octet-stream");
        r.trickleChunk = 1 << 20;  // streamed from one shared copy
        hub.file("big.bin", std::move(r));
        const std::string line = hub.service.baseUrl() + " " + tavk::test::testCertificates().caFile.string() + "\n";
        if (::write(report, line.data(), line.size()) < 0) std::_Exit(1);
        ::close(report);
        char byte;
        while (::read(control, &byte, 1) > 0) {
        }
    }
    // Static objects of the parent (the logging pool) have no threads in this child: skip them.
    std::error_code ignored;
    std::filesystem::remove_all(tavk::test::testCertificates().caFile.parent_path(), ignored);
    std::_Exit(0);
}

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::Bench bench(argc, argv, "modelzoo_bench", 1);
    int reportPipe[2], controlPipe[2];
    if (::pipe(reportPipe) != 0 || ::pipe(controlPipe) != 0) return 1;
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(reportPipe[0]);
        ::close(controlPipe[1]);
        serve(reportPipe[1], controlPipe[0]);
    }
    ::close(reportPipe[1]);
    ::close(controlPipe[0]);
    std::string line;
    char c;
    while (::read(reportPipe[0], &c, 1) == 1 && c != '\n') line += c;
    const auto space = line.find(' ');
    if (space == std::string::npos) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    const std::string base = line.substr(0, space);
    const std::string ca = line.substr(space + 1);

    tavk::modelzoo::setDownloadEndpoint(base + tavk::test::ModelHubStandIn::DOWNLOAD_PATH);
    tavk::modelzoo::setHealthEndpoint(base + tavk::test::ModelHubStandIn::HEALTH_PATH);
    tavk::http::setDefaultCaFile(ca);
    const auto work = tavk::platform::getTempPath();
    tavk::NNModelDescription description;
    description.model = "bench/big";
    description.platform = "QRNC4";

    const std::string curlCommand = "curl -s -f --cacert '" + ca + "' -o '" + (work / "curl.bin").string() + "' '" + base + "/files/big.bin'";
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    bool ok = true;
    const double mb = static_cast<double>(FILE_BYTES) / (1024 * 1024);
    double zoo = 0, curl = 0;
    bench.throughput(
        "getModelFromZoo, 100 MB over HTTPS", "the curl command, same file",
        [&] {
            const auto start = Clock::now();
            try {
                const auto path = tavk::getModelFromZoo(description, false, work / "cache");
                ok = ok && std::filesystem::file_size(path) == FILE_BYTES;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "getModelFromZoo failed: %s\n", e.what());
                ok = false;
            }
            return zoo = seconds(start);
        },
        [&] {
            const auto start = Clock::now();
            ok = ok && std::system(curlCommand.c_str()) == 0 &&
                 std::filesystem::file_size(work / "curl.bin") == FILE_BYTES;
            return curl = seconds(start);
        },
        benchsupport::atLeast(0.8));
    ::close(controlPipe[1]);
    ::waitpid(server, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    if (!ok) {
        std::fprintf(stderr, "a download failed\n");
        return 1;
    }

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    bench.note("last round: getModelFromZoo %.3f s (%.1f MB/s), curl %.3f s (%.1f MB/s)", zoo, mb / zoo, curl, mb / curl);
    std::printf("  peak resident memory of this process: %.1f MB before the downloads, %.1f MB after (file %.0f MB)\n",
                static_cast<double>(before.ru_maxrss) / 1024, static_cast<double>(usage.ru_maxrss) / 1024, mb);
    return bench.finish();
}
