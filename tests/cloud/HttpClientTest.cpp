/*
 * Sends real requests through http::send to a local service and checks both ends of the exchange.
 * Each test first gives the service its routes, then sends, and then compares the response with
 * what the service logged. A response keeps the HTTP status apart from the state of the transfer,
 * and ok() needs both to be good. Replies that are cut, slow or held back bring about failures
 * that a plain reply would not show. http::send returns when the exchange is over, so requests
 * appear in the log in the order of the calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "cloud/http/HttpClient.hpp"
#include "core/TempDir.hpp"
#include "support/StandInService.hpp"

using namespace tavk;
using namespace std::chrono_literals;

namespace {

// Binary mode leaves the bytes as they are. A file that cannot be opened gives an empty string, so
// comparing with a body that is not empty still fails.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(HttpClient, RequestFormsReachTheServiceAsSent) {
    test::StandInService service;
    // The lambda is called on the spot, because the reply needs a header set after it has been
    // made.
    service.route("GET", "/items", [] { auto r = test::reply(200, "[1,2]"); r.headers = {{"X-Reply", "yes"}}; return r; }());
    service.route("POST", "/items", test::reply(201, "{}"));
    service.route("PUT", "/items/1", test::reply(204, ""));
    service.route("POST", "/upload", test::reply(200, "ok", "text/plain"));

    http::Request get;
    get.url = service.url("/items");
    // A list and not a map, so the name b can appear twice and the order is kept. The value "x
    // y&z" needs escaping: a bare & would start a new parameter.
    get.parameters = {{"b", "2"}, {"a", "x y&z"}, {"b", "1"}};
    get.headers = {{"Authorization", "Bearer secret"}};
    const auto got = http::send(get);
    EXPECT_TRUE(got.ok());
    EXPECT_EQ(got.body, "[1,2]");
    bool replyHeader = false;
    // The service sends "X-Reply" and the response gives the name in lower case, so code that
    // looks up a reply header has to use lower case too.
    for (const auto& [k, v] : got.headers) replyHeader |= k == "x-reply" && v == "yes";
    EXPECT_TRUE(replyHeader);

    const auto posted = http::send(http::jsonRequest(http::Method::Post, service.url("/items"), R"({"k":1})"));
    EXPECT_EQ(posted.status, 201);

    http::Request put;
    put.method = http::Method::Put;
    put.url = service.url("/items/1");
    // The length is given because the data starts with a zero byte. Built from the pointer alone,
    // the string would end there and be empty.
    put.body = std::string("\0\x01\x02", 3);
    EXPECT_EQ(http::send(put).status, 204);

    TempDir dir;
    std::ofstream(dir.path / "blob.bin", std::ios::binary) << "file-bytes";
    http::Request multipart;
    multipart.method = http::Method::Post;
    multipart.url = service.url("/upload");
    // The first part carries its content directly, the second reads it from the path. The name
    // sent, "dump.bin", differs from the name on disk, which shows that the given one is used.
    multipart.multipart = {{"meta", "{\"a\":1}", std::nullopt, "", "application/json"},
                           {"file", "", dir.path / "blob.bin", "dump.bin", "application/octet-stream"}};
    EXPECT_TRUE(http::send(multipart).ok());

    const auto log = service.requests();
    // An ASSERT, because the entries are read by index below.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].method, "GET");
    // The query keeps its order and decodes back to the values given.
    ASSERT_EQ(log[0].query.size(), 3u);
    EXPECT_EQ(log[0].header("Authorization"), "Bearer secret");
    // A multimap keeps both values of b; a map would drop one of them.
    std::multimap<std::string, std::string> query(log[0].query.begin(), log[0].query.end());
    EXPECT_EQ(query.find("a")->second, "x y&z");
    EXPECT_EQ(log[1].body, R"({"k":1})");
    EXPECT_EQ(log[1].header("Content-Type"), "application/json");
    EXPECT_EQ(log[2].method, "PUT");
    EXPECT_EQ(log[2].body, std::string("\0\x01\x02", 3));
    ASSERT_EQ(log[3].parts.size(), 2u);
    for (const auto& [name, filename, content] : log[3].parts) {
        if (name == "file") {
            EXPECT_EQ(filename, "dump.bin");
            EXPECT_EQ(content, "file-bytes");
        } else {
            EXPECT_EQ(content, "{\"a\":1}");
        }
    }
}

TEST(HttpClient, StatusAndTransportErrorStayApart) {
    test::StandInService service;
    const std::string body(10000, 'x');
    service.route("GET", "/missing", test::reply(404, "nope"));
    auto cut = test::reply(200, body);
    // The connection ends after 100 of the 10000 bytes, when the status has already been sent.
    cut.cutAfter = 100;
    service.route("GET", "/cut", cut);
    service.route("GET", "/big", test::reply(200, body));

    const auto missing = http::send(http::getRequest(service.url("/missing")));
    EXPECT_EQ(missing.status, 404);
    // An error status is a complete answer, so the transfer counts as good and ok() alone is
    // false.
    EXPECT_FALSE(missing.transportFailed());
    EXPECT_FALSE(missing.ok());

    // A body cut short: the status says 200, the transfer failed all the same.
    const auto cutShort = http::send(http::getRequest(service.url("/cut")));
    EXPECT_EQ(cutShort.status, 200);
    EXPECT_TRUE(cutShort.transportFailed());
    EXPECT_FALSE(cutShort.ok());

    auto capped = http::getRequest(service.url("/big"));
    // The cap is a tenth of the body. Going over it is a failed transfer, and the message names
    // the limit so that the cause can be seen.
    capped.maxReplyBytes = 1000;
    const auto tooBig = http::send(capped);
    EXPECT_TRUE(tooBig.transportFailed());
    EXPECT_NE(tooBig.errorMessage.find("1000"), std::string::npos);

    // Nothing listens on a port just released.
    int freePort;
    {
        test::StandInService gone;
        // The number is kept while the service that held the port is destroyed at the end of the
        // block.
        freePort = gone.port();
    }
    const auto refused = http::send(http::getRequest("http://127.0.0.1:" + std::to_string(freePort) + "/"));
    EXPECT_TRUE(refused.transportFailed());
    // No reply came in at all, so the status stays 0. This differs from the cut reply above, which
    // has a status of 200.
    EXPECT_EQ(refused.status, 0);
}

TEST(HttpClient, StreamsToFileAndRemovesItOnFailure) {
    test::StandInService service;
    const std::string body(200000, 'z');
    auto trickle = test::reply(200, body, "application/octet-stream");
    // The 200000 bytes arrive in four pieces of 50000, so the file has to be put together from
    // several writes.
    trickle.trickleChunk = 50000;
    service.route("GET", "/file", trickle);
    auto cut = test::reply(200, body);
    cut.cutAfter = 1000;
    service.route("GET", "/cut", cut);

    TempDir dir;
    auto request = http::getRequest(service.url("/file"));
    request.outputFile = dir.path / "out.bin";
    const auto response = http::send(request);
    EXPECT_TRUE(response.ok());
    // With an output file set, the content goes to the file and not into the response as well.
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(readFile(dir.path / "out.bin"), body);

    request.url = service.url("/cut");
    request.outputFile = dir.path / "cut.bin";
    EXPECT_TRUE(http::send(request).transportFailed());
    // The first 1000 bytes had arrived before the cut. The partial file must go, or a caller could
    // take it for a complete download.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "cut.bin"));
}

TEST(HttpClient, TimeoutsCancelAndProgressAbort) {
    test::StandInService service;
    auto hang = test::reply(200, "late");
    hang.hang = true;
    service.route("GET", "/hang", hang);
    auto slow = test::reply(200, std::string(1000, 's'));
    slow.trickleChunk = 10;
    // 1000 bytes in pieces of 10, one every 100 ms, take about ten seconds. This leaves time to
    // stop the transfer in the middle.
    slow.trickleInterval = 100ms;
    service.route("GET", "/slow", slow);

    auto timed = http::getRequest(service.url("/hang"));
    timed.timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    const auto timedOut = http::send(timed);
    EXPECT_TRUE(timedOut.transportFailed());
    // Far above the 300 ms timeout, so a busy machine does not fail the test, yet still a bound on
    // the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    std::atomic<bool> cancel{true};
    auto before = http::getRequest(service.url("/slow"));
    // The request holds a pointer to the flag, so the flag must outlive the send and can be
    // changed from another thread during it.
    before.cancel = &cancel;
    const auto notSent = http::send(before);
    EXPECT_TRUE(notSent.cancelled);
    // The flag was already set, so the request is given up before it reaches the service.
    EXPECT_EQ(service.requestCount("/slow"), 0u);

    cancel = false;
    std::thread canceller([&] {
        // Waits until the service has the request, then 200 ms more, so that the flag is set
        // during the transfer and not before it.
        service.waitForRequests("/slow", 1, 5s);
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    // The same request object is sent again; through the pointer it sees the flag that has just
    // been cleared.
    const auto during = http::send(before);
    canceller.join();
    EXPECT_TRUE(during.cancelled);
    EXPECT_TRUE(during.transportFailed());

    auto hooked = http::getRequest(service.url("/slow"));
    // Returning false stops the transfer. With pieces of 10 bytes the hook still agrees at 10 and
    // refuses once 20 have arrived. The result is marked as cancelled, like one stopped by the
    // flag.
    hooked.progress = [](std::uint64_t, std::uint64_t downloaded, std::uint64_t, std::uint64_t) { return downloaded < 20; };
    const auto aborted = http::send(hooked);
    EXPECT_TRUE(aborted.cancelled);
    EXPECT_TRUE(aborted.transportFailed());
    // The reply to /hang is still held although its client has long given up; it is let go before
    // the service is destroyed.
    service.releaseHangs();
}

TEST(HttpClient, HttpsTrustsOnlyTheGivenCa) {
    // The argument switches the service to HTTPS with the test certificate.
    test::StandInService service(true);
    service.route("GET", "/secure", test::reply(200, "ok"));

    const auto untrusted = http::send(http::getRequest(service.url("/secure")));
    // The test CA is not known to the client here, so the connection fails before any reply is
    // read.
    EXPECT_TRUE(untrusted.transportFailed());

    auto trusted = http::getRequest(service.url("/secure"));
    trusted.caFile = test::testCertificates().caFile;
    const auto response = http::send(trusted);
    EXPECT_TRUE(response.ok()) << response.errorMessage;
    EXPECT_EQ(response.body, "ok");

    // The process default applies to requests that name no CA file.
    http::setDefaultCaFile(test::testCertificates().caFile);
    EXPECT_TRUE(http::send(http::getRequest(service.url("/secure"))).ok());
    // The default belongs to the whole process. Clearing it keeps it from reaching later tests,
    // and the last request shows that the service is refused again.
    http::setDefaultCaFile({});
    EXPECT_TRUE(http::send(http::getRequest(service.url("/secure"))).transportFailed());
}
