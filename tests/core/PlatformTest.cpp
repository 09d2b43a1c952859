/*
 * Exercises the platform helpers against the real file system, environment and threads of the
 * running process. The file tests work inside a TempDir, whose destructor removes the tree, so
 * they start from an empty directory and leave nothing behind. The cache directory test changes
 * process-wide environment variables and ends with all three unset, so code that runs later in the
 * same process sees them missing.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "TempDir.hpp"
#include "platform/OsRelease.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/platform/ThreadName.hpp"

namespace fs = std::filesystem;
using namespace tavk::platform;

namespace {

TEST(Platform, PathTestsAndPermissions) {
    TempDir dir;
    const auto file = dir.path / "file";
    std::ofstream(file) << "x";
    EXPECT_TRUE(checkPathExists(file));
    // The second argument asks for a directory, so the same existing file passes without it and
    // fails with it.
    EXPECT_FALSE(checkPathExists(file, true));
    EXPECT_TRUE(checkPathExists(dir.path, true));
    EXPECT_FALSE(checkPathExists(dir.path / "missing"));

    EXPECT_TRUE(checkReadPermissions(file));
    EXPECT_TRUE(checkReadPermissions(dir.path));
    EXPECT_FALSE(checkReadPermissions(dir.path / "missing"));
    EXPECT_FALSE(checkWritePermissions(dir.path / "missing"));
    EXPECT_TRUE(checkWritePermissions(file));
    EXPECT_TRUE(checkWritePermissions(dir.path));
    EXPECT_EQ(getFilenamesInDirectory(dir.path), std::vector<std::string>{"file"});  // no probe left behind

    if (geteuid() != 0) {  // root passes every permission check
        // Read plus execute still lets the directory be entered and listed, but no file can be
        // created in it.
        fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(checkWritePermissions(dir.path));
        // Write access has to return before the TempDir is destroyed: without it remove_all cannot
        // unlink "file", and the destructor discards the error code.
        fs::permissions(dir.path, fs::perms::owner_all);
    }
}

// Probes of one directory at the same moment must not collide on a shared probe name.
TEST(Platform, ConcurrentWriteProbesAllSucceed) {
    TempDir dir;
    std::vector<std::thread> threads;
    std::atomic<int> granted{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) granted += checkWritePermissions(dir.path) ? 1 : 0;
        });
    }
    // Joining first means no probe is still in flight when the count and the directory listing are
    // read.
    for (auto& t : threads) t.join();
    // 8 threads times 50 probes; a single refused probe would lower the sum.
    EXPECT_EQ(granted, 400);
    EXPECT_TRUE(getFilenamesInDirectory(dir.path).empty());
}

// Walks the lookup from highest priority to lowest by taking away one variable at a time.
// TARVIK_CACHE_DIR is used as it stands, XDG_CACHE_HOME gets tarvik/cache appended, HOME gets
// .cache/tarvik/cache, and with none of them the result is .cache under the working directory.
TEST(Platform, CacheDirLookupOrder) {
    const std::string cwd = fs::current_path().string();
    setenv("TARVIK_CACHE_DIR", "/custom/cache", 1);
    setenv("XDG_CACHE_HOME", "/xdg", 1);
    EXPECT_EQ(getTavkCacheDir(), fs::path("/custom/cache"));
    // A variable set to an empty string counts as unset, so the lookup moves on instead of
    // returning an empty path.
    setenv("TARVIK_CACHE_DIR", "", 1);
    EXPECT_EQ(getTavkCacheDir(), fs::path("/xdg/tarvik/cache"));
    setenv("XDG_CACHE_HOME", "", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(getTavkCacheDir(), fs::path("/home/someone/.cache/tarvik/cache"));
    unsetenv("HOME");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("TARVIK_CACHE_DIR");
    EXPECT_EQ(getTavkCacheDir(), fs::path(cwd) / ".cache");
}

TEST(Platform, TempPathsAreFreshAndEmpty) {
    TempDir a, b;
    EXPECT_NE(a.path, b.path);
    for (const auto& p : {a.path, b.path}) {
        EXPECT_TRUE(fs::is_directory(p));
        EXPECT_TRUE(fs::is_empty(p));
        EXPECT_EQ(p.parent_path(), fs::temp_directory_path());
        // rfind with position 0 is a prefix test: it can only match at the start of the name.
        EXPECT_EQ(p.filename().string().rfind("tarvik_", 0), 0u);
        // The X's serve for their length alone, since those characters differ between paths.
        EXPECT_EQ(p.filename().string().size(), std::strlen("tarvik_XXXXXX"));
    }
}

TEST(Platform, DirectoryHelpers) {
    // A bare file name has no parent, so it resolves to the working directory; in the next case
    // the trailing slash makes /a/b itself the directory.
    EXPECT_EQ(getDirFromPath("name.txt"), fs::current_path());
    EXPECT_EQ(getDirFromPath("/a/b/"), fs::path("/a/b"));
    EXPECT_EQ(joinPaths("a", "b"), fs::path("a/b"));

    TempDir dir;
    std::ofstream(dir.path / "one") << "1";
    std::ofstream(dir.path / "two") << "2";
    fs::create_directory(dir.path / "sub");
    // One link dangles and the other points to a regular file. Links are judged by their target,
    // so "link" is listed while "broken" is left out, as is the subdirectory.
    fs::create_symlink(dir.path / "nowhere", dir.path / "broken");
    fs::create_symlink(dir.path / "one", dir.path / "link");
    auto names = getFilenamesInDirectory(dir.path);
    // Directory order is unspecified, hence the comparison as sets.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"one", "two", "link"}));
    try {
        getFilenamesInDirectory(dir.path / "one");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Path does not exist or is not a directory: " + (dir.path / "one").string());
    }
}

TEST(Platform, IPv4Conversions) {
    const uint32_t value = getIPv4AddressAsBinary("192.168.1.1");
    uint8_t bytes[4];
    // The address is held in network byte order, so copying the raw bytes gives the octets in
    // reading order on any host. On a little-endian machine the integer itself is 0x0101A8C0.
    std::memcpy(bytes, &value, 4);
    EXPECT_EQ(bytes[0], 192);
    EXPECT_EQ(bytes[1], 168);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 1);
    EXPECT_EQ(getIPv4AddressAsString(value), "192.168.1.1");
    for (const char* bad : {"1.2.3.4.5", "1.2.3.256", "", "host.local", "::1"}) {
        EXPECT_EQ(getIPv4AddressAsBinary(bad), 0u) << bad;
        EXPECT_FALSE(isIPv4Address(bad)) << bad;
    }
    EXPECT_TRUE(isIPv4Address("10.0.0.255"));
    EXPECT_TRUE(isIPv4Address(getLocalIpAddress()));
}

TEST(Platform, OsNames) {
    EXPECT_EQ(getOSPlatform(), "Linux");
    EXPECT_FALSE(getOSVersion().empty());
    std::istringstream release(
        "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    // PRETTY_NAME wins even though NAME comes earlier in the text; NAME is the fallback, and
    // single quotes are stripped like double ones.
    EXPECT_EQ(parseOsRelease(release), "Debian GNU/Linux 12 (bookworm)");
    std::istringstream nameOnly("ID=alpine\nNAME='Alpine Linux'\n");
    EXPECT_EQ(parseOsRelease(nameOnly), "Alpine Linux");
    std::istringstream empty("");
    EXPECT_EQ(parseOsRelease(empty), std::nullopt);
}

TEST(Platform, ThreadNamesAreCutToTheSystemLimit) {
    // Runs on a thread of its own so that the test runner's thread keeps its name.
    std::thread([] {
        setThreadName("EventRead01Thr");
        EXPECT_EQ(getThreadName(), "EventRead01Thr");
        setThreadName("AVeryLongThreadNameIndeed");
        // Linux allows 16 bytes for a thread name including the terminating NUL, so 15 characters
        // remain.
        EXPECT_EQ(getThreadName(), "AVeryLongThread");
    }).join();
}

}  // namespace
