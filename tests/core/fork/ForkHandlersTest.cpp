// The library's fork handlers, in a program of its own: it replaces the global allocation
// functions to count the allocations of each thread, so a test sees what runs in the child of a
// fork before that child's own code does.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/telemetry/TmpIdsStore.hpp"
#include "support/ChildProcess.hpp"
#include "support/IdsLockHolder.hpp"
#include "support/SanitizerSlowdown.hpp"
#include "support/TempFiles.hpp"
#include "tavk/utility/Uuid.hpp"

namespace {

thread_local std::uint64_t allocationsOfThisThread = 0;

void* allocate(std::size_t size, std::size_t alignment) {
    ++allocationsOfThisThread;
    void* memory = nullptr;
    if (::posix_memalign(&memory, std::max(alignment, sizeof(void*)), size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return memory;
}

void* allocateOrNull(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocate(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

constexpr std::size_t kPlain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size, kPlain);
}
void* operator new[](std::size_t size) {
    return allocate(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

}  // namespace

// An application forks while one of its threads holds the ids lock and another waits for it
// inside the host id's resolution. What the child made by fork reports: the allocations made
// on its thread before its own code ran (the library's fork handlers), an id generated at once,
// and the host id it resolves; then the parent's own id and host id.
TARVIK_TEST_SCENARIO(ForkWhileTheLibrarysLocksAreHeld) {
    tavk::utility::generateUuidV4();  // the parent's generator is seeded before the fork
    auto holder = std::make_unique<testsupport::IdsLockHolder>();
    std::atomic<pid_t> waiterTid{0};
    std::string parentHostId;
    std::thread waiter([&] {
        waiterTid = ::gettid();
        parentHostId = tavk::utility::getTemporaryHostId();
    });
    const auto bound = std::chrono::steady_clock::now() + 20s * testsupport::sanitizerSlowdown;
    while ((waiterTid == 0 || !testsupport::threadSleeps(waiterTid)) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(1ms);

    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const auto before = allocationsOfThisThread;
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const auto byForkHandlers = allocationsOfThisThread - before;
        ::close(fds[0]);
        int code = 0;
        try {
            const std::string uuid = tavk::utility::generateUuidV4();
            const std::string hostId = tavk::utility::getTemporaryHostId();
            const auto text = json{{"allocations", byForkHandlers}, {"uuid", uuid}, {"host", hostId}}.dump();
            if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) code = 1;
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    const std::string parentUuid = tavk::utility::generateUuidV4();
    holder->release();

    std::string childText;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(bound - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[512];
        const auto n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        childText.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::kill(pid, SIGKILL);  // gone already unless it hung
    int status = 0;
    ::waitpid(pid, &status, 0);
    waiter.join();
    holder.reset();
    const bool childAnswered = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return json{{"child", childAnswered ? json::parse(childText) : json()},
                {"parentUuid", parentUuid},
                {"parentHost", parentHostId}}
        .dump();
}

TEST(ForkHandlers, ChildAllocatesNothingBeforeItsCodeAndHasFreshLocksAndIds) {
    tavk::test::TempDir cache;
    const auto out =
        testsupport::runScenario("ForkWhileTheLibrarysLocksAreHeld", {{"TARVIK_CACHE_DIR", cache.path.string()}},
                                 nullptr, 60s * testsupport::sanitizerSlowdown);
    ASSERT_TRUE(out.has_value());
    const auto result = json::parse(*out);
    const auto& child = result["child"];
    ASSERT_TRUE(child.is_object()) << "the child hung or failed";
    // An allocation there can wait for good on an allocator lock that another thread of the
    // parent held at the fork.
    EXPECT_EQ(child["allocations"], 0);
    // A copy of the parent's generator would repeat the parent's next id.
    EXPECT_NE(child["uuid"], result["parentUuid"]);
    // Both resolved the same record once the lock was free.
    EXPECT_EQ(child["host"], result["parentHost"]);
    EXPECT_NE(result["parentHost"], "unknown");
}
