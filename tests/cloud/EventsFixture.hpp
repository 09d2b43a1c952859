/*
 * Runs a real events manager against a local service and gives tests the means to wait for what
 * its background work does. A test takes options(), changes what it needs, builds a manager and
 * repeats the first send until the limits have arrived. Results come back by four ways: the
 * captured log, the events the service accepted, the cache folder and the callback results. A
 * manager is a local of the test body, so it is destroyed before the fixture members that it and
 * its callbacks use.
 */
#pragma once
// An events manager against the events stand-in, with a private cache folder, short cycles and
// the library log captured.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/EventsServiceStandIn.hpp"
#include "support/LibraryLogCapture.hpp"
#include "support/TempFiles.hpp"
#include "tavk/utility/EventsManager.hpp"

namespace tavk::test {

/// Polls `done` until it holds or a generous deadline passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The steady clock does not jump when the system time is set, so the deadline holds.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it runs at least once, and it is not called
    // again after it has held. Callers rely on this when the condition itself sends something: the
    // first accepted send is the last one.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// Callback results collected from any thread.
struct Outcomes {
    std::mutex mutex;
    std::vector<utility::SendSnapCallbackResult> results;

    utility::SnapCallback collector() {
        // The callback keeps a pointer to this object, so the Outcomes must outlive any manager
        // that still holds the callback.
        return [this](utility::SendSnapCallbackResult r) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(r));
        };
    }
    // Returns a copy made under the lock, so a test can go through it while more results come in.
    std::vector<utility::SendSnapCallbackResult> snapshot() {
        std::lock_guard lock(mutex);
        return results;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return results.size();
    }
};

class EventsFixture : public ::testing::Test {
protected:
    std::filesystem::path cacheDir() const { return cache.path / "events"; }

    // The defaults keep tests fast. Waits double from the base: with 1 ms, attempt 1 waits 2 ms
    // and attempt 10 waits 1024 ms.
    utility::EventsManager::Options options(std::chrono::milliseconds cycle = std::chrono::milliseconds(50),
                                            std::chrono::milliseconds retryBase = std::chrono::milliseconds(1)) const {
        utility::EventsManager::Options o;
        o.baseUrl = service.baseUrl();
        o.cacheDir = cacheDir().string();
        o.publishInterval = cycle;
        o.retryBaseDelay = retryBase;
        return o;
    }

    std::unique_ptr<utility::EventsManager> manager(const utility::EventsManager::Options& o, bool caching = false) {
        auto m = std::make_unique<utility::EventsManager>("test-key", true, o);
        // Caching is set explicitly in both cases, so a test does not depend on the manager's own
        // default.
        m->setCacheIfCannotSend(caching);
        return m;
    }

    /// sendEvent, repeated while the manager is still fetching its limits.
    static std::optional<std::string> sendEventWhenReady(utility::EventsManager& m, const std::string& name) {
        std::optional<std::string> id;
        // The lambda stores each result in id, which ends up as the accepted identifier, or empty
        // when the deadline passes. Callers therefore wrap the call in an ASSERT.
        eventually([&] { return (id = m.sendEvent(name)).has_value(); });
        return id;
    }

    static std::shared_ptr<utility::FileGroup> textGroup(const std::string& fileName, const std::string& content) {
        auto group = std::make_shared<utility::FileGroup>();
        group->addFile(fileName, content, "text/plain");
        return group;
    }

    std::optional<std::string> sendSnapWhenReady(utility::EventsManager& m, const std::string& name,
                                                 const std::shared_ptr<utility::FileGroup>& group) {
        std::optional<std::string> id;
        // Both callbacks feed the same outcomes, so a test sees one result for the snap whichever
        // way it ends. The use of that member is why this helper is not static.
        eventually([&] { return (id = m.sendSnap(name, group, {}, {}, outcomes.collector(), outcomes.collector())).has_value(); });
        return id;
    }

    /// Our own items left in the cache folder.
    std::vector<std::string> cachedItems() const {
        std::vector<std::string> out;
        std::error_code ec;
        // The error_code forms do not throw, so a cache folder that does not exist yet gives an
        // empty list. An error while stepping ends the loop.
        for (std::filesystem::directory_iterator it(cacheDir(), ec), end; !ec && it != end; it.increment(ec)) {
            const auto name = it->path().filename().string();
            // rfind with position 0 tests for a prefix. Other files in the folder are passed over.
            if (name.rfind("event", 0) == 0 || name.rfind("snap", 0) == 0) out.push_back(name);
        }
        // Directory order is unspecified; sorting makes the result repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }

    std::size_t acceptedNamed(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& e : service.acceptedEvents()) n += e.name() == name ? 1 : 0;
        return n;
    }

    LibraryLogCapture log;
    TempDir cache;
    // Members are destroyed in reverse order, so the service goes before the cache folder and the
    // log.
    EventsServiceStandIn service;
    Outcomes outcomes;
};

}  // namespace tavk::test
