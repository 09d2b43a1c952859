// The stack-trace printer for fatal signals. A crash may come from inside the allocator or the
// stdio locks, so the handler allocates nothing, opens nothing and takes no lock: it walks the
// stack into a buffer made at install time, prints it with write(2) and backtrace_symbols_fd,
// and lets the signal kill the process with its default action.
#include "utility/diagnostics/CrashHandler.hpp"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tavk::detail {
namespace {

constexpr int kFatalSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT, SIGSEGV, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ};
constexpr int kMaxFrames = 128;
// Room to print from on a thread whose stack overflowed.
constexpr std::size_t kAlternateStackSize = 64 * 1024;

// Process-wide, made once and never destroyed: a handler may run while the process exits.
struct HandlerState {
    void* frames[kMaxFrames];
    std::atomic<bool> installed{false};
    std::atomic<bool> reporting{false};
};

HandlerState& state() {
    static auto* const made = new HandlerState;
    return *made;
}

void writeText(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Digits into `out` (at least 24 bytes) without the C library's formatting.
const char* formatNumber(std::uintptr_t value, unsigned base, char* out) {
    char* end = out + 23;
    *end = '\0';
    char* at = end;
    do {
        const unsigned digit = static_cast<unsigned>(value % base);
        *--at = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0);
    if (base == 16) {
        *--at = 'x';
        *--at = '0';
    }
    return at;
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
    auto& s = state();
    // One report: a second thread crashing meanwhile waits for the first to end the process.
    if (s.reporting.exchange(true)) {
        for (;;) ::pause();
    }
    char number[24];
    writeText("\nSignal ");
    writeText(formatNumber(static_cast<std::uintptr_t>(signal), 10, number));
    writeText(" (SIG");
    const char* const name = sigabbrev_np(signal);
    writeText(name != nullptr ? name : "?");
    writeText(")");
    if (info != nullptr && (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE)) {
        writeText(" at address ");
        writeText(formatNumber(reinterpret_cast<std::uintptr_t>(info->si_addr), 16, number));
    }
    writeText("\nStack trace (most recent call first):\n");
    const int count = ::backtrace(s.frames, kMaxFrames);
    ::backtrace_symbols_fd(s.frames, count, STDERR_FILENO);
    // The default action ends the process as it would have without us, core dump included.
    // SA_RESETHAND restored it on entry; set again, since a runtime that wraps handlers
    // (ThreadSanitizer's) keeps its own table. A runtime may also hold a signal raised inside a
    // handler until the handler returns: then returning delivers it, and a real fault faults
    // again at the same instruction, now with the default action.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}

}  // namespace

void installCrashHandler() {
    auto& s = state();
    // The first stack walk loads the unwinder (an allocation and a dlopen): done here, so the
    // handler's walk only reads.
    ::backtrace(s.frames, kMaxFrames);
    // The alternate stack serves the installing thread, as a stack overflow there is the
    // likeliest one to leave no room.
    static void* const alternateStack = std::malloc(kAlternateStackSize);
    if (alternateStack != nullptr) {
        stack_t stack{};
        stack.ss_sp = alternateStack;
        stack.ss_size = kAlternateStackSize;
        ::sigaltstack(&stack, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER | SA_RESETHAND;
    for (const int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
    s.installed = true;
}

bool crashHandlerInstalled() {
    return state().installed;
}

}  // namespace tavk::detail
