// The offline cache: names of cached items, restoring them once the service is back, damaged
// items kept, nothing lost or sent twice across a destruction, and clearing only the manager's
// own items of the default folder (in a private mount namespace, so no real folder is at risk).

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <fstream>
#include <regex>
#include <set>

#include "cloud/EventsFixture.hpp"
#include "support/ChildProcess.hpp"

using namespace tavk;
using namespace tavk::test;
namespace fs = std::filesystem;

namespace {

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void writeEvent(const fs::path& folder, const std::string& file, const std::string& name, std::int64_t createdAt) {
    fs::create_directories(folder);
    proto::event::Event event;
    event.set_name(name);
    event.set_created_at(createdAt);
    std::ofstream(folder / file, std::ios::binary) << event.SerializeAsString();
}

}  // namespace

class EventsCache : public EventsFixture {};

TEST_F(EventsCache, ItemNamesCountUpAndStayInTheFolder) {
    service.eventsStatus([](std::size_t) { return 500; });
    auto limits = EventsServiceStandIn::defaultLimits();
    limits.mutable_files()->set_groups_per_allocation(0);  // snaps stay queued
    service.limits(limits);
    // Items from an earlier run, for every second this test may start in.
    const auto now = nowSeconds();
    for (std::int64_t t = now - 1; t <= now + 30; ++t) {
        fs::create_directories(cacheDir() / ("event_a_" + std::to_string(t)));
        fs::create_directories(cacheDir() / ("event_a_" + std::to_string(t) + "_1"));
    }
    {
        auto m = manager(options(std::chrono::milliseconds(60000)), true);
        ASSERT_TRUE(sendEventWhenReady(*m, "a"));
        ASSERT_TRUE(m->sendEvent("a"));
        ASSERT_TRUE(m->sendEvent("../up/a"));
        ASSERT_TRUE(m->sendSnap("s", textGroup("../../f", "x")));
    }  // cached on destruction
    std::vector<std::string> fresh;
    for (const auto& name : cachedItems())
        if (!fs::is_empty(cacheDir() / name)) fresh.push_back(name);
    ASSERT_EQ(fresh.size(), 4u);
    std::smatch m;
    std::set<std::string> suffixes;
    for (const auto& name : fresh)
        if (std::regex_match(name, m, std::regex(R"(event_a_(-?\d+)(_\d+)?)"))) suffixes.insert(m[2]);
    EXPECT_EQ(suffixes, (std::set<std::string>{"_2", "_3"})) << "both in one second; the rare second boundary gives _2 twice";
    EXPECT_TRUE(std::any_of(fresh.begin(), fresh.end(), [](const std::string& n) { return n.rfind("event_%2E.%2Fup%2Fa_", 0) == 0; }));
    // Nothing was written outside the cache folder.
    EXPECT_FALSE(fs::exists(cache.path / "up"));
    EXPECT_FALSE(fs::exists(cache.path / "f.txt"));
    const auto snap = std::find_if(fresh.begin(), fresh.end(), [](const std::string& n) { return n.rfind("snap_s_", 0) == 0; });
    ASSERT_NE(snap, fresh.end());
    EXPECT_TRUE(fs::exists(cacheDir() / *snap / "snap.pb"));
    EXPECT_TRUE(fs::exists(cacheDir() / *snap / "%2E.%2F..%2Ff.txt"));
}

TEST_F(EventsCache, RestoredOnceTheServiceIsBackWithNothingLostOrSentTwice) {
    std::atomic<bool> down{true};
    service.eventsStatus([&](std::size_t) { return down ? 500 : 200; });
    service.prepareStatus([&](std::size_t) { return down ? 503 : 200; });
    {
        auto o = options();
        o.maxUploadAttempts = 2;
        auto m = manager(o, true);
        ASSERT_TRUE(sendEventWhenReady(*m, "e1"));
        ASSERT_TRUE(m->sendEvent("e2"));
        auto group = textGroup("../name", "first file");
        group->addFile("second", std::string("\0\1\2", 3), "application/octet-stream");
        ASSERT_TRUE(m->sendSnap("snapped", group, {"t"}, {}, outcomes.collector(), outcomes.collector()));
        ASSERT_TRUE(m->sendSnap("queued", textGroup("q", "q")));
        ASSERT_TRUE(eventually([&] { return log.contains("Caching snap to"); }));
    }
    // Everything is on disk, whole.
    const auto items = cachedItems();
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const std::string& n) { return n.rfind("event_", 0) == 0; }), 2);
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const std::string& n) { return n.rfind("snap_", 0) == 0; }), 2);
    EXPECT_EQ(service.acceptedEvents().size(), 0u);
    ASSERT_EQ(outcomes.count(), 1u);
    EXPECT_EQ(outcomes.snapshot().front().status, utility::SnapUploadStatus::PREPARE_FAILED);

    down = false;
    auto m = manager(options(), true);
    ASSERT_TRUE(eventually([&] { return service.acceptedEvents().size() == 4; }));
    EXPECT_TRUE(m->waitForPendingUploads(30000));
    for (const auto* name : {"e1", "e2", "snapped", "queued"}) EXPECT_EQ(acceptedNamed(name), 1u) << name;
    EXPECT_TRUE(cachedItems().empty());
    const auto files = service.uploadedFiles();
    ASSERT_EQ(files.count("../name"), 1u);  // the original name, not its encoded form
    EXPECT_EQ(files.find("../name")->second, "first file");
    EXPECT_EQ(files.find("second")->second, std::string("\0\1\2", 3));
    EXPECT_TRUE(service.badUploads().empty());
    for (const auto& e : service.acceptedEvents())
        if (e.name() == "snapped") {
            EXPECT_EQ(e.associate_files_size(), 2);
        }
    EXPECT_EQ(outcomes.count(), 1u);  // restored snaps have no callbacks
}

TEST_F(EventsCache, DamagedItemsStayOnDiskAndAreReportedOnce) {
    const auto t = nowSeconds();
    writeEvent(cacheDir() / "event_good_1", "event.pb", "good", t);
    fs::create_directories(cacheDir() / "event_bad_1");
    std::ofstream(cacheDir() / "event_bad_1" / "event.pb", std::ios::binary) << std::string("\xFF\xFF\xFF\xFF", 4);
    fs::create_directories(cacheDir() / "snap_nopb_1");
    std::ofstream(cacheDir() / "snap_nopb_1" / "image.jpg") << "pixels";
    // Half written by a writer that died: hidden, never restored.
    writeEvent(cacheDir() / ".tmp-snap_half_1.abcdef", "snap.pb", "half", t);
    fs::create_directories(cacheDir() / "other");

    auto m = manager(options(), true);
    ASSERT_TRUE(eventually([&] { return acceptedNamed("good") == 1; }));
    ASSERT_TRUE(eventually([&] { return service.service.requestCount(EventsServiceStandIn::LIMITS_PATH) >= 5; }));
    EXPECT_TRUE(fs::exists(cacheDir() / "event_bad_1" / "event.pb"));
    EXPECT_TRUE(fs::exists(cacheDir() / "snap_nopb_1" / "image.jpg"));
    EXPECT_TRUE(fs::exists(cacheDir() / ".tmp-snap_half_1.abcdef"));
    EXPECT_TRUE(fs::exists(cacheDir() / "other"));
    EXPECT_FALSE(fs::exists(cacheDir() / "event_good_1"));
    EXPECT_EQ(acceptedNamed("half"), 0u);
    const auto text = log.text();
    const std::string bad = "Cached event " + (cacheDir() / "event_bad_1").string() + " can't be read; it stays on disk";
    EXPECT_NE(text.find(bad), std::string::npos);
    EXPECT_EQ(text.find(bad), text.rfind(bad));
    EXPECT_TRUE(log.contains("Cached snap " + (cacheDir() / "snap_nopb_1").string() + " can't be read"));
}

TEST_F(EventsCache, RestoreStopsAtTheQueueLimit) {
    auto limits = EventsServiceStandIn::defaultLimits();
    limits.mutable_events()->set_events_per_request(2);
    service.limits(limits);
    service.eventsStatus([](std::size_t) { return 500; });
    for (int i = 0; i < 5; ++i) writeEvent(cacheDir() / ("event_c_" + std::to_string(i)), "event.pb", "c", i);
    auto m = manager(options());
    // Two taken back per cycle at most; while the service refuses they stay queued.
    ASSERT_TRUE(eventually([&] { return service.service.requestCount(EventsServiceStandIn::EVENTS_PATH) >= 3; }));
    EXPECT_EQ(cachedItems().size(), 3u);
}

// In a private mount namespace: a fresh file system over the test's home folder stands in for
// the home folder, so the default location is used without touching any real folder.
TARVIK_TEST_SCENARIO(EventsCacheNotKeepingClearsOnlyOwnItems) {
    const fs::path home = params.at("home").get<std::string>();
    if (::unshare(CLONE_NEWNS) != 0) return "unshare failed";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private failed";
    if (::mount("tmpfs", home.c_str(), "tmpfs", 0, nullptr) != 0) return "tmpfs failed";
    setenv("HOME", home.c_str(), 1);
    unsetenv("TARVIK_CACHE_DIR");
    unsetenv("XDG_CACHE_HOME");
    const auto folder = home / ".cache" / "tarvik" / "cache" / "events";
    for (const auto* d : {"event_a_1", "snap_b_2/inner", ".tmp-event_c_3.xyzxyz", "mine", "eventually"})
        fs::create_directories(folder / d);
    std::ofstream(folder / "event_file") << "a file, not an item";
    {
        utility::EventsManager m("", false);  // no key: the worker ends at once
    }
    std::string left;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) left += n + ";";
    return left;
}

// Without the events fixture: the scenario's process needs no stand-in service.
TEST(EventsCacheDefaultFolder, NotKeepingClearsOnlyOwnItems) {
    TempDir home;
    const auto out = testsupport::runScenario("EventsCacheNotKeepingClearsOnlyOwnItems", {},
                                              nlohmann::json{{"home", home.path.string()}});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, "event_file;eventually;mine;");
    EXPECT_TRUE(fs::is_empty(home.path));  // the child's file system was never ours
}
