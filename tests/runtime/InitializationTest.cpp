#include "tavk/utility/Initialization.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "link/LinkLibraryInit.hpp"
#include "utility/diagnostics/CrashHandler.hpp"

// Start-up happens once per process, so every case runs in its own child process.

namespace {

std::atomic<int> linkCalls{0};

tavk::detail::LinkInitResult slowSuccess(void*, int) {
    ++linkCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return {};
}

tavk::detail::LinkInitResult failTwiceThenSucceed(void*, int) {
    const int call = ++linkCalls;
    if (call == 1) return {tavk::detail::LINK_INIT_USB_ERROR, "ZIP_RAIL_INIT_USB_ERROR", false};
    if (call == 2) return {3, "ZIP_RAIL_COMMUNICATION_FAIL", true};
    return {};
}

class InitializationDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_F(InitializationDeathTest, ConcurrentFirstCallsRunTheBodyOnce) {
    auto child = [] {
        tavk::detail::setLinkInitializer(slowSuccess);
        std::atomic<int> trues{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back([&] { trues += tavk::initialize() ? 1 : 0; });
        for (auto& t : threads) t.join();
        std::exit(trues == 8 && linkCalls == 1 ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST_F(InitializationDeathTest, AFailureStoresNothingAndTheNextCallRetries) {
    auto child = [] {
        tavk::detail::setLinkInitializer(failTwiceThenSucceed);
        const std::string hint =
            "If running in a container, make sure that the following is set: \"-v /dev/bus/usb:/dev/bus/usb "
            "--device-cgroup-rule='c 189:* rmw'\"";
        try {
            tavk::initialize();
            std::exit(10);
        } catch (const std::runtime_error& e) {
            if (std::string(e.what()) != "Couldn't initialize Ziprail: ZIP_RAIL_INIT_USB_ERROR. " + hint) std::exit(11);
        }
        try {
            tavk::initialize();
            std::exit(12);
        } catch (const std::runtime_error& e) {
            if (std::string(e.what()) != "Couldn't initialize Ziprail: ZIP_RAIL_COMMUNICATION_FAIL. ") std::exit(13);
        }
        if (!tavk::initialize() || !tavk::initialize("later", true, nullptr)) std::exit(14);
        std::exit(linkCalls == 3 && !tavk::detail::crashHandlerInstalled() ? 0 : 15);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST_F(InitializationDeathTest, CrashHandlerFollowsTheRequestAndTheVariable) {
    struct Case {
        const char* variable;  // null: unset
        bool request;
        bool installed;
    };
    for (const Case c : {Case{nullptr, true, true}, Case{nullptr, false, false}, Case{"0", true, false},
                         Case{"00", true, true}, Case{"false", true, true}}) {
        SCOPED_TRACE(c.variable ? c.variable : "(unset)");
        auto child = [&] {
            if (c.variable) setenv("TARVIK_INSTALL_SIGNAL_HANDLER", c.variable, 1);
            tavk::initialize("host information", c.request, nullptr);
            std::exit(tavk::detail::crashHandlerInstalled() ? 1 : 0);
        };
        EXPECT_EXIT(child(), testing::ExitedWithCode(c.installed ? 1 : 0), "");
    }
}

TEST_F(InitializationDeathTest, CrashHandlerPrintsTheStackOnAFatalSignal) {
    auto child = [] {
        tavk::initialize("host", true, nullptr);
        std::raise(SIGSEGV);
    };
    EXPECT_EXIT(child(), testing::KilledBySignal(SIGSEGV), "Stack trace");
}

// From the moment a case's fault begins, any allocation on the faulting thread ends the child with kAllocatedAfterFault
// in place of the signal: the crash handler may run inside a fault that struck in the allocator, so it must allocate
// nothing (opening a stream or formatting a text allocates too). Sanitizer runtimes own malloc and report allocations
// to a hook; otherwise this program's malloc is the process's, forwarding to the C library's own.
namespace {
// The library's own threads go on allocating meanwhile; only the faulting thread runs the handler.
thread_local bool faultBegun = false;
constexpr int kAllocatedAfterFault = 71;

void allocationSeen() {
    if (!faultBegun) return;
    static const char text[] = "allocation after the fault began\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text, sizeof text - 1);
    ::_exit(kAllocatedAfterFault);
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
namespace {
[[maybe_unused]] const int allocationHook =
    __sanitizer_install_malloc_and_free_hooks([](const volatile void*, std::size_t) { allocationSeen(); }, nullptr);
}  // namespace
#else
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* malloc(std::size_t size) noexcept {
    allocationSeen();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    allocationSeen();
    return __libc_calloc(count, size);
}
void* realloc(void* old, std::size_t size) noexcept {
    allocationSeen();
    return __libc_realloc(old, size);
}
}
#endif

// The address is read at run time, so the compiler cannot put a trap in the write's place; the
// undefined-behaviour check would end the process before the fault, so it is off for this write.
static volatile std::uintptr_t nowhere = 0;
__attribute__((no_sanitize("null"))) static void writeThroughNull() {
    *reinterpret_cast<volatile int*>(nowhere) = 1;
}

// A real fault, on the main thread or another: the signal, the faulting address and the stack
// are printed, and the process dies of the signal itself.
TEST_F(InitializationDeathTest, CrashHandlerReportsARealFaultAndDiesOfIt) {
    const char* const report =
        "Signal 11 \\(SIGSEGV\\) at address 0x0\nStack trace \\(most recent call first\\):\n.*\\[0x[0-9a-f]+\\]";
    EXPECT_EXIT(
        {
            tavk::initialize("host", true, nullptr);
            faultBegun = true;
            writeThroughNull();
        },
        testing::KilledBySignal(SIGSEGV), report);
    EXPECT_EXIT(
        {
            tavk::initialize("host", true, nullptr);
            std::thread([] {
                faultBegun = true;
                writeThroughNull();
            }).join();
        },
        testing::KilledBySignal(SIGSEGV), report);
    EXPECT_EXIT(
        {
            tavk::initialize("host", true, nullptr);
            faultBegun = true;
            std::abort();
        },
        testing::KilledBySignal(SIGABRT), "Signal 6 \\(SIGABRT\\)\nStack trace");
}

TEST(LinkLogLevel, CaseSensitiveNamesElseFatal) {
    EXPECT_EQ(tavk::detail::parseLinkLogLevel("debug"), 0);
    EXPECT_EQ(tavk::detail::parseLinkLogLevel("off"), 5);
    EXPECT_EQ(tavk::detail::parseLinkLogLevel("DEBUG"), 4);
    EXPECT_EQ(tavk::detail::parseLinkLogLevel("verbose"), 4);
    EXPECT_EQ(tavk::detail::parseLinkLogLevel(""), 4);
}

TEST_F(InitializationDeathTest, StartsTheRealLinkLibrary) {
    auto child = [] { std::exit(tavk::initialize() && tavk::initialize() ? 0 : 1); };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}
