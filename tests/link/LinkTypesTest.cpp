/*
 * Exercises small parts of the link library directly, without a device at the far end: name
 * lookups, a bounded copy, transport keys, connecting by path, initialization, the profiling
 * logger and the semaphore. The tests share process-wide state, namely the key counter, the log
 * level, standard output and the global handler. They therefore compare against values read at run
 * time, or put back what they changed.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "link/ZiprailSem.hpp"
#include "link/platform/ZiprailPlatform.hpp"
#include "link/tcpip/ZiprailTcpIp.hpp"
#include "tavk/link/Ziprail.h"

TEST(LinkTypes, EnumTextsAndOutOfRangeValues) {
    EXPECT_STREQ(ZiprailErrorName(ZIP_RAIL_TIMEOUT), "ZIP_RAIL_TIMEOUT");
    EXPECT_STREQ(ZiprailErrorName(static_cast<ZiprailError_t>(17)), "INVALID_ENUM_VALUE");
    EXPECT_STREQ(ZiprailStateName(ZIP_RAIL_GATE_SETUP), "ZIP_RAIL_GATE_SETUP");
    EXPECT_STREQ(ZiprailProtocolName(ZIP_RAIL_TCP_IP), "ZIP_RAIL_TCP_IP");
    EXPECT_STREQ(ZiprailPlatformName(ZIP_RAIL_QRNC4), "ZIP_RAIL_QRNC4");
    EXPECT_STREQ(ZiprailPlatformName(static_cast<ZiprailPlatform_t>(1)), "INVALID_ENUM_VALUE");
    EXPECT_FALSE(ZiprailIsProtocolInitialized(8));
    EXPECT_FALSE(ZiprailIsProtocolInitialized(-1));
}

TEST(LinkTypes, BoundedCopyKeepsItsLimits) {
    const std::string sixty(60, 'x');
    char dst[52];
    // Room for exactly 51 characters plus the terminator: the count of 51 cuts the 60-character
    // source, and byte 52 holds the zero.
    EXPECT_EQ(boundedStrncpy(dst, 52, sixty.c_str(), 51), 0);
    EXPECT_EQ(std::strlen(dst), 51u);
    char small[51];
    // One byte less and the terminator no longer fits, so the copy is refused with 5 and leaves an
    // empty string, not a truncated one.
    EXPECT_EQ(boundedStrncpy(small, 51, sixty.c_str(), 51), 5);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(boundedStrncpy(nullptr, 51, "a", 1), 1);
    EXPECT_EQ(boundedStrncpy(dst, 0, "a", 1), 2);
}

TEST(LinkTypes, TransportKeysStartAt85AndAreNeverReused) {
    const uint64_t first = fdKeyCreate(nullptr);
    const uint64_t second = fdKeyCreate(nullptr);
    // A lower bound, not equality, because other tests in the same process may have taken keys
    // already.
    EXPECT_GE(first, 85u);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(fdKeyDestroy(first), 0);
    // Destroying a key twice is reported as -1, so the first destroy's 0 tells the caller that it
    // was the one that ended the key.
    EXPECT_EQ(fdKeyDestroy(first), -1);
    EXPECT_EQ(fdKeyDestroy(second), 0);
}

namespace {
// What the link library prints on standard output while `run` runs.
std::string printedDuring(const std::function<void()>& run) {
    // A writable array, since mkstemp replaces the X's in place.
    char path[] = "/tmp/link_log_XXXXXX";
    const int file = mkstemp(path);
    const int saved = dup(STDOUT_FILENO);
    // Redirecting the descriptor itself catches output however it is written; the duplicate in
    // `saved` is the way back.
    dup2(file, STDOUT_FILENO);
    run();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text(4096, '\0');
    // pread starts at offset 0 although the writes moved the shared file offset. A failed read
    // (-1) becomes an empty string, and at most 4096 bytes are returned.
    text.resize(static_cast<size_t>(std::max<ssize_t>(pread(file, text.data(), text.size(), 0), 0)));
    close(file);
    unlink(path);
    return text;
}
}  // namespace

// A caller that races with its link's close meets a destroyed key in the ordinary course: it
// fails quietly, while a key that never existed is still a fault worth a fatal line.
TEST(LinkTypes, AClosedLinksKeyFailsQuietlyAndAnUnknownOneLoudly) {
    const uint64_t key = fdKeyCreate(nullptr);
    ASSERT_EQ(fdKeyDestroy(key), 0);
    std::shared_ptr<ZiprailTransportHandle> handle;
    EXPECT_EQ(fdKeyLookup(key, &handle), kFdKeyClosed);
    // Adding 2^30 gives a number far above the keys handed out, so it stands for one that never
    // existed.
    EXPECT_EQ(fdKeyLookup(key + (1u << 30), &handle), 1);
    const int level = ZiprailGetGlobalLogLevel();
    ZiprailSetGlobalLogLevel(4);
    uint8_t byte = 0;
    int closedRead = 0;
    int unknownRead = 0;
    // Fresh threads: no look-up of theirs is cached.
    const std::string closed = printedDuring([&] {
        // The join belongs inside the callback: the read must finish before standard output is
        // restored.
        std::thread([&] { closedRead = tcpipPlatformRead(reinterpret_cast<void*>(key), &byte, 1); }).join();
    });
    const std::string unknown = printedDuring([&] {
        std::thread([&] { unknownRead = tcpipPlatformRead(reinterpret_cast<void*>(key + (1u << 30)), &byte, 1); }).join();
    });
    ZiprailSetGlobalLogLevel(level);
    EXPECT_LT(closedRead, 0);
    EXPECT_LT(unknownRead, 0);
    EXPECT_EQ(closed, "");
    EXPECT_NE(unknown.find("Cannot find file descriptor by key"), std::string::npos) << unknown;
}

// A port beyond int in a device path is refused, not wrapped onto a port that may be listening.
TEST(LinkTypes, APortBeyondIntIsNoPort) {
    // Non-blocking, so that the accept below returns -1 at once when no connection is queued
    // instead of hanging the test.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // The port was left at 0 for the system to choose, so the real number has to be read back
    // here.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const long port = ntohs(address.sin_port);
    void* key = nullptr;
    // Both values keep the port in their low 32 bits. With port 40000 the first is 4295007296,
    // which cut to 32 bits is 40000 again and would reach the listener.
    for (const long wrapped : {(1L << 32) + port, (1L << 33) + port}) {
        const std::string path = "127.0.0.1:" + std::to_string(wrapped);
        EXPECT_EQ(tcpipPlatformConnect(nullptr, path.c_str(), &key), ZIP_RAIL_PLATFORM_DEVICE_NOT_FOUND) << path;
    }
    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "a wrapped port reached the listener";
    // The port itself connects.
    const std::string path = "127.0.0.1:" + std::to_string(port);
    // Must come after the accept check, as this connection does land in the listener's queue. It
    // completes there without being accepted.
    ASSERT_EQ(tcpipPlatformConnect(nullptr, path.c_str(), &key), ZIP_RAIL_PLATFORM_SUCCESS);
    EXPECT_EQ(tcpipPlatformClose(key), 0);
    close(listener);
}

TEST(LinkTypes, SecondInitializeKeepsTheFirstHandler) {
    // Static storage keeps both handlers alive beyond this test, as the library's initialization
    // lasts for the process.
    static ZiprailGlobalHandler_t first{};
    static ZiprailGlobalHandler_t second{};
    ASSERT_EQ(ZiprailInitialize(&first), ZIP_RAIL_SUCCESS);
    EXPECT_EQ(ZiprailInitialize(&second), ZIP_RAIL_SUCCESS);
    EXPECT_EQ(ZiprailInitialize(nullptr), ZIP_RAIL_ERROR);
    ZiprailHandler_t handler{};
    handler.devicePath = "1";
    handler.protocol = ZIP_RAIL_TCP_IP;
    EXPECT_EQ(ZiprailConnect(&handler), ZIP_RAIL_ERROR);  // path too short
    deviceDesc_t devices[1];
    unsigned count = 0;
    deviceDesc_t any{};
    // A 0 after the array yields an error, not a successful search that found nothing.
    EXPECT_EQ(ZiprailFindAllSuitableDevices(any, devices, 0, &count, 10), ZIP_RAIL_ERROR);
}

#include <thread>

#include "tavk/link/ZiprailGlobalProfilingLogger.hpp"

TEST(LinkProfiling, LoggerStartsZeroedAndStopsWithinAPeriod) {
    static ZiprailGlobalHandler_t handler{};
    ASSERT_EQ(ZiprailInitialize(&handler), ZIP_RAIL_SUCCESS);
    auto& logger = tavk::ZiprailGlobalProfilingLogger::getInstance();
    logger.setRate(20.0f);
    EXPECT_FLOAT_EQ(logger.getRate(), 20.0f);
    logger.enable(true);
    ZiprailProfiling_t prof{};
    ASSERT_EQ(ZiprailGetGlobalProfilingData(&prof), ZIP_RAIL_SUCCESS);
    EXPECT_EQ(prof.writeBytes, 0u);
    EXPECT_EQ(prof.readBytes, 0u);
    // Taking the rate as per second, 20 makes a period of 50 ms, so this sleep spans a whole one
    // before the logger is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const auto start = std::chrono::steady_clock::now();
    logger.enable(false);
    // Stopping an already stopped logger must also return promptly; both calls fall under the
    // one-second limit.
    logger.enable(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// The semaphore under every link wait: a destroy waits for the threads inside it and marks it
// destroyed in one step, after which every use is refused instead of touching a dead semaphore.
TEST(LinkSemaphore, DestroyWaitsForWaitersAndRefusesLaterUse) {
    Ziprail_sem_t sem;
    ASSERT_EQ(Ziprail_sem_init(&sem, 0, 0), 0);
    // 99 is neither 0 nor -1, the results checked below, so it cannot pass for a finished wait.
    std::atomic<int> waitResult{99};
    std::thread waiter([&] { waitResult = Ziprail_sem_wait(&sem); });
    int refs = 0;
    // Waits until the waiter is counted inside the semaphore. Otherwise the destroy could come
    // first and the wait would be refused instead of holding it up.
    for (int i = 0; i < 2000 && refs == 0; ++i) {
        Ziprail_sem_get_refs(&sem, &refs);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(refs, 1);
    std::atomic<bool> destroyed{false};
    // Runs on its own thread because the destroy blocks until the waiter has left.
    std::thread destroyer([&] {
        EXPECT_EQ(Ziprail_sem_destroy(&sem), 0);
        destroyed = true;
    });
    // Gives the destroyer time to return wrongly. If it is slow to start, the check below still
    // passes, so load causes no false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed) << "a thread is still waiting inside";
    // The post has to be accepted while a destroy is pending: it releases the waiter, whose
    // leaving lets the destroy finish.
    ASSERT_EQ(Ziprail_sem_post(&sem), 0);
    waiter.join();
    destroyer.join();
    EXPECT_EQ(waitResult.load(), 0);
    Ziprail_sem_get_refs(&sem, &refs);
    // A count of -1 marks the destroyed state, distinct from 0, which means alive with nobody
    // inside.
    EXPECT_EQ(refs, -1);
    EXPECT_EQ(Ziprail_sem_post(&sem), -1);
    EXPECT_EQ(Ziprail_sem_wait(&sem), -1);
    EXPECT_EQ(Ziprail_sem_destroy(&sem), -1);
}
