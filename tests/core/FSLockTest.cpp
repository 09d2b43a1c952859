/*
 * Checks that file and folder locks keep holders apart, both between threads of one process and
 * between processes, and that refusals carry exact messages. Between threads, atomic flags record
 * whether the second locker got through before the first let go. Between processes, a spawned
 * helper takes a folder lock and reports it over a pipe, so a timeout on that pipe means the lock
 * is still held elsewhere.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "TempDir.hpp"
#include "tavk/platform/FSLock.hpp"
#include "BuildPaths.hpp"

// Handed to posix_spawn so the helper gets this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

using tavk::platform::FileLock;
using tavk::platform::FolderLock;
namespace fs = std::filesystem;

namespace {

// Turns a throw into its message, so one comparison checks both that the call failed and why. Only
// std::runtime_error and types derived from it are caught; another type escapes and fails the
// test.
template <typename F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(FSLock, ConstructionErrors) {
    TempDir dir;
    const auto missing = dir.path / "missing";
    const auto file = dir.path / "file";
    std::ofstream(file) << "x";
    EXPECT_EQ(errorOf([&] { FolderLock::lock(missing); }), "Folder does not exist: " + missing.string());
    EXPECT_EQ(errorOf([&] { FolderLock::lock(file); }), "Path is not a folder: " + file.string());
    EXPECT_EQ(errorOf([&] { FileLock::lock(missing, false); }), "File does not exist: " + missing.string());
    // A refused lock must leave no file behind.
    EXPECT_FALSE(fs::exists(missing));
}

TEST(FSLock, HoldingStatesAndLockFiles) {
    TempDir dir;
    const auto file = dir.path / "created";
    {
        FileLock lock(file, true);
        // Constructing the object takes nothing; only lock() does.
        EXPECT_FALSE(lock.holding());
        EXPECT_EQ(errorOf([&] { lock.unlock(); }), "Failed to release lock on file: ");
        lock.lock();
        EXPECT_TRUE(lock.holding());
        EXPECT_TRUE(fs::is_regular_file(file));
        EXPECT_EQ(fs::file_size(file), 0u);
        lock.unlock();
        EXPECT_FALSE(lock.holding());
        lock.lock();  // an object can be locked again after an unlock
        EXPECT_TRUE(lock.holding());
    }
    // The second pass gets the lock only if the first pass's object released it at the end of the
    // loop body, and if the lock file left on disk does not itself count as a held lock.
    for (int i = 0; i < 2; ++i) {
        auto lock = FolderLock::lock(dir.path);
        EXPECT_TRUE(lock->holding());
    }
    EXPECT_TRUE(fs::is_regular_file(dir.path / ".folder_lock"));
    EXPECT_EQ(fs::file_size(dir.path / ".folder_lock"), 0u);
}

// The second locker must not return before the first has released. With `otherSpelling` the
// two use different path texts (separate process mutexes), so only the lock on the open file
// keeps them apart: a lock owned by the whole process would let the second one through.
void expectThreadsExclude(const fs::path& first, const fs::path& second) {
    std::atomic<bool> firstHolds{false}, released{false}, secondSawRelease{false};
    std::thread holder([&] {
        FileLock lock(first, true);
        lock.lock();
        // Set once lock() has returned, so the waiter starts while the lock is held.
        firstHolds = true;
        // Gives the waiter time to reach its own lock call; without the pause, a lock that
        // excludes nobody could pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Must come before unlock(): in the other order the waiter could get the lock and read
        // false although the lock worked.
        released = true;
        lock.unlock();
    });
    while (!firstHolds) std::this_thread::yield();
    std::thread waiter([&] {
        auto lock = FileLock::lock(second, true);
        secondSawRelease = released.load();
    });
    holder.join();
    waiter.join();
    EXPECT_TRUE(secondSawRelease);
}

TEST(FSLock, ThreadsOfOneProcessExclude) {
    TempDir dir;
    expectThreadsExclude(dir.path / "a", dir.path / "a");
    // The doubled slash names the same file as dir/b but is a different string.
    expectThreadsExclude(dir.path / "b", fs::path(dir.path.string() + "//b"));
}

// One run of the helper, tied to this object's lifetime: the constructor spawns it and the
// destructor closes the pipes and reaps it.
struct Child {
    pid_t pid = -1;
    int in = -1;   // our end of its stdin
    int out = -1;  // our end of its stdout

    explicit Child(const fs::path& folder) {
        int toChild[2], fromChild[2];
        // Close-on-exec keeps a later child from inheriting the pipe ends of an earlier one. The
        // dup2 copies at 0 and 1 lose that flag and so survive the exec.
        EXPECT_EQ(pipe2(toChild, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        const std::string arg = folder.string();
        char* argv[] = {const_cast<char*>(TARVIK_LOCK_HOLDER), const_cast<char*>(arg.c_str()), nullptr};
        EXPECT_EQ(posix_spawn(&pid, TARVIK_LOCK_HOLDER, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends are closed here, or the parent's own copy of the write end would keep a
        // dead child's stdout from reaching end of file.
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
    }
    ~Child() {
        // Closed before waitpid, so a child still reading stdin meets end of file instead of
        // leaving both sides waiting.
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    // True when the child reported its lock within the time given.
    bool lockedWithin(std::chrono::milliseconds timeout) {
        pollfd p{out, POLLIN, 0};
        // A timeout gives 0 and an error -1, both false. A child that exits silently also wakes
        // poll, but then read returns 0.
        if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
        char buffer[16] = {};
        return read(out, buffer, sizeof(buffer) - 1) > 0 && std::string(buffer) == "locked\n";
    }
};

TEST(FSLock, SecondProcessWaitsUntilFirstExits) {
    TempDir dir;
    Child first(dir.path);
    ASSERT_TRUE(first.lockedWithin(std::chrono::seconds(20)));
    Child second(dir.path);
    // A timeout reads nothing from the pipe, so the later call can still receive the message.
    EXPECT_FALSE(second.lockedWithin(std::chrono::milliseconds(300)));
    // Killed without unlocking: the system releases the lock with the process.
    kill(first.pid, SIGKILL);
    // The first child is not reaped until its destructor runs at the end of the test, so the lock
    // has to go when the process dies.
    EXPECT_TRUE(second.lockedWithin(std::chrono::seconds(20)));
}

}  // namespace
