// The exchanges with the events service, against the stand-in with short cycles and retry delays:
// retries, partial answers, status rules, the event buffer limit, group outcomes, stopping in a
// retry wait and callbacks that call back into the manager. Request bodies are checked with an
// independent protobuf reader.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/EventsFixture.hpp"
#include "support/PythonPeer.hpp"
#include "BuildPaths.hpp"

using namespace tavk;
using namespace tavk::test;
using utility::SnapUploadStatus;
namespace fs = std::filesystem;

namespace {

/// The bodies decoded by python3-protobuf with classes protoc makes from our schema.
nlohmann::json decodeBodies(const std::vector<std::string>& bodies, const std::string& message) {
    // The folder is removed when the function returns. The peer has ended by then, because its
    // output is parsed in the return statement.
    TempDir dir;
    std::vector<std::string> args = {std::string(TAVK_TEST_SOURCE_DIR) + "/src/proto/schema", message};
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const auto path = dir / ("body" + std::to_string(i));
        // Each body goes to its own file, as raw bytes, and the paths follow the schema folder and
        // the message name in the order of the bodies.
        writeFile(path, Bytes(bodies[i].begin(), bodies[i].end()));
        args.push_back(path.string());
    }
    return nlohmann::json::parse(runPythonPeer(std::string(TAVK_TEST_SOURCE_DIR) + "/tests/peers/decode_event_bodies.py", args));
}

}  // namespace

class EventsUpload : public EventsFixture {};

TEST_F(EventsUpload, LimitsFetchRetriesWithGrowingDelays) {
    // The index counts requests from 0: requests 0, 1 and 2 fail and the fourth succeeds, which
    // makes three retries.
    service.limitsScript([](const LoggedRequest&, std::size_t i) {
        return i < 3 ? reply(500, "down") : reply(200, EventsServiceStandIn::defaultLimits().SerializeAsString());
    });
    auto o = options();
    o.retryBaseDelay = std::chrono::milliseconds(100);  // the service's own delays
    auto m = manager(o);
    ASSERT_TRUE(sendEventWhenReady(*m, "after-retries"));
    // The wait doubles with each attempt: 100 ms times 2, 4 and 8 gives 200, 400 and 800 ms.
    EXPECT_TRUE(log.contains("Retrying to fetch configuration limits, (attempt 1 in 200 ms)"));
    EXPECT_TRUE(log.contains("Retrying to fetch configuration limits, (attempt 2 in 400 ms)"));
    EXPECT_TRUE(log.contains("Retrying to fetch configuration limits, (attempt 3 in 800 ms)"));
    // The fourth request was answered well, so no further retry is announced.
    EXPECT_FALSE(log.contains("attempt 4"));
    // The client's verbose lines are logged, the key never.
    EXPECT_TRUE(log.contains("libcurl debug: HEADER_OUT: GET /v2/api-usage"));
    EXPECT_TRUE(log.contains("Authorization: [hidden]"));
    EXPECT_TRUE(log.contains("libcurl debug: HEADER_IN: HTTP/1.1 500"));
    EXPECT_FALSE(log.contains("test-key"));
    // The key is hidden in the log but must still be sent. Each limits request the service
    // received is checked, the failed ones included.
    for (const auto& r : service.service.requests())
        if (r.path == EventsServiceStandIn::LIMITS_PATH) {
            EXPECT_EQ(r.header("Authorization"), "Bearer test-key");
        }
}

TEST_F(EventsUpload, DamagedLimitsAnswerIsAFailedFetch) {
    service.limitsScript([](const LoggedRequest&, std::size_t i) {
        // In the protobuf format a set top bit says that a number goes on in the next byte. All
        // three bytes have it set, so the first field tag has no end and parsing fails, although
        // the status is 200.
        return i == 0 ? reply(200, std::string("\xFF\xFF\xFF", 3)) : reply(200, EventsServiceStandIn::defaultLimits().SerializeAsString());
    });
    auto m = manager(options());
    // Limits of 0 would refuse this snap for good.
    ASSERT_TRUE(sendSnapWhenReady(*m, "snap-after-damage", textGroup("f", "x")));
    EXPECT_TRUE(log.contains("Failed to parse the configuration limits answer"));
    EXPECT_TRUE(eventually([&] { return acceptedNamed("snap-after-damage") == 1; }));
}

TEST_F(EventsUpload, PartialAnswersSendTheRestAgain) {
    // The service confirms at most two events of a batch. If p1, p2 and p3 travel together, p3 has
    // no answer and must go again in a later batch.
    service.answerOnly(2);
    // A cycle of 300 ms leaves time to queue all three events before the next send.
    auto m = manager(options(std::chrono::milliseconds(300)));
    ASSERT_TRUE(sendEventWhenReady(*m, "p1"));
    ASSERT_TRUE(m->sendEvent("p2", {"red"}, {{"k", "v"}}, {"file-9"}));
    ASSERT_TRUE(m->sendEvent("p3"));
    ASSERT_TRUE(eventually([&] { return service.acceptedEvents().size() == 3; }));
    EXPECT_TRUE(m->waitForPendingUploads(30000));
    std::vector<std::string> names;
    for (const auto& e : service.acceptedEvents()) names.push_back(e.name());
    // Comparing the whole list checks three things at once: nothing is lost, nothing is accepted
    // twice and the order of sending is kept.
    EXPECT_EQ(names, (std::vector<std::string>{"p1", "p2", "p3"}));

    // All bodies sent are decoded, repeats included, so p2 may turn up in more than one and is
    // checked each time.
    const auto decoded = decodeBodies(service.bodiesOf(EventsServiceStandIn::EVENTS_PATH), "BatchUploadEvents");
    bool sawP2 = false;
    for (const auto& body : decoded)
        for (const auto& e : body.at("events"))
            if (e.at("name") == "p2") {
                sawP2 = true;
                EXPECT_EQ(e.at("tags"), nlohmann::json::array({"red"}));
                EXPECT_EQ(e.at("extras"), (nlohmann::json{{"k", "v"}}));
                EXPECT_EQ(e.at("associate_files"), (nlohmann::json::array({{{"id", "file-9"}}})));
                EXPECT_TRUE(e.contains("source_app_id"));  // present even when empty
            }
    // Without this flag the loops would pass when no body contained p2 at all.
    EXPECT_TRUE(sawP2);
}

TEST_F(EventsUpload, StatusRules) {
    struct Case {
        const char* what;
        const char* path;
        // Given to the first request on the path; later ones get 200. One more request therefore
        // tells a retry from an accepted answer.
        int firstStatus;
        bool retried;
    };
    const std::vector<Case> cases = {
        {"event batch 201 fails", EventsServiceStandIn::EVENTS_PATH, 201, true},
        {"event batch 204 fails", EventsServiceStandIn::EVENTS_PATH, 204, true},
        {"preparation 201 is done", EventsServiceStandIn::PREPARE_PATH, 201, false},
        {"preparation 204 fails", EventsServiceStandIn::PREPARE_PATH, 204, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new service for each case, so the request counts start at 0. The manager is declared
        // later in the loop body and so is destroyed before the service it talks to.
        EventsServiceStandIn local;
        // The status is copied into the lambda, which the service keeps and calls later.
        auto status = [first = c.firstStatus](std::size_t i) { return i == 0 ? first : 200; };
        // Converted to std::string because comparing two char pointers would compare addresses and
        // not text.
        if (std::string(c.path) == EventsServiceStandIn::EVENTS_PATH)
            local.eventsStatus(status);
        else
            local.prepareStatus(status);
        auto o = options();
        o.baseUrl = local.baseUrl();
        auto m = manager(o);
        ASSERT_TRUE(sendSnapWhenReady(*m, "rule", textGroup("f", "x")));
        ASSERT_TRUE(eventually([&] { return !local.acceptedEvents().empty(); }));
        // Two requests mean that the first status was taken as a failure, one that it was taken as
        // done.
        EXPECT_EQ(local.service.requestCount(c.path), c.retried ? 2u : 1u);
        // The snap's event is accepted once in each case, also when a step had to be repeated.
        EXPECT_EQ(local.acceptedEvents().size(), 1u);
        EXPECT_EQ(local.uploadedFiles().size(), 1u);
    }
    // Uploads: 201 is done, 204 is retried.
    for (const int status : {201, 204}) {
        SCOPED_TRACE(status);
        EventsServiceStandIn local;
        // Attempts are counted from 0, so the status under test answers the first upload. After a
        // 204 the second attempt gets 200, which gives two attempts in total.
        local.uploadStatus([status](const std::string&, std::size_t attempt) { return attempt == 0 ? status : 200; });
        auto o = options();
        o.baseUrl = local.baseUrl();
        auto m = manager(o);
        ASSERT_TRUE(sendSnapWhenReady(*m, "upload-rule", textGroup("f", "x")));
        ASSERT_TRUE(eventually([&] { return !local.acceptedEvents().empty(); }));
        EXPECT_EQ(local.uploadAttempts("f"), status == 201 ? 1u : 2u);
    }
}

TEST_F(EventsUpload, EventBufferLimitOf300) {
    // Atomic because the test changes it while the service reads it from its own side. The service
    // keeps a reference to this local, and the manager, declared later, is gone before it.
    std::atomic<bool> down{true};
    service.eventsStatus([&](std::size_t) { return down ? 500 : 200; });
    auto m = manager(options(std::chrono::milliseconds(20)), true);
    ASSERT_TRUE(sendEventWhenReady(*m, "e"));
    // 298 more events; with the one sent above this makes 299, one below the limit.
    for (int i = 1; i < 299; ++i) ASSERT_TRUE(m->sendEvent("e"));
    // 299 queued: a failed send keeps them all.
    const auto seen = service.service.requestCount(EventsServiceStandIn::EVENTS_PATH);
    // One request after the count may hold a batch put together before the last events were
    // queued. Waiting for three more means that a failure of the full 299 has been dealt with
    // before the cache is examined.
    ASSERT_TRUE(eventually([&] { return service.service.requestCount(EventsServiceStandIn::EVENTS_PATH) >= seen + 3; }));
    EXPECT_TRUE(cachedItems().empty());
    EXPECT_FALSE(log.contains("Caching events"));

    // The 300th: the next failure hands the whole queue to the cache.
    ASSERT_TRUE(m->sendEvent("e"));
    // Counted in the log: the next cycles take some back from the disk at once.
    auto cachedCount = [&] {
        const auto text = log.text();
        std::size_t n = 0;
        // Searching on from at + 1 steps past the match just counted, so each logged line counts
        // once.
        for (auto at = text.find("Caching event to "); at != std::string::npos; at = text.find("Caching event to ", at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return cachedCount() >= 300; }));
    // The wait above ends at 300 or more; this line rules out more, so no event was written twice
    // up to here.
    EXPECT_EQ(cachedCount(), 300u);

    // Back online: every event arrives once, from the cache.
    down = false;
    ASSERT_TRUE(eventually([&] { return service.acceptedEvents().size() == 300; }));
    EXPECT_TRUE(m->waitForPendingUploads(30000));
    // Repeated after the pending uploads are done, because an event sent twice could arrive after
    // the first check had already seen 300.
    EXPECT_EQ(service.acceptedEvents().size(), 300u);
    // Events taken back from the cache and delivered must leave no copy behind, or a later manager
    // could send them again.
    EXPECT_TRUE(cachedItems().empty());
}

TEST_F(EventsUpload, EventBufferFullWithoutCachingDropsAndReports) {
    // Each batch fails, so the queue cannot shrink by sending.
    service.eventsStatus([](std::size_t) { return 500; });
    // A long cycle, so the 300 are queued before the next send.
    auto m = manager(options(std::chrono::milliseconds(500)));
    ASSERT_TRUE(sendEventWhenReady(*m, "e"));
    // 299 more events make exactly 300, the size at which a failed send empties the queue.
    for (int i = 1; i < 300; ++i) ASSERT_TRUE(m->sendEvent("e"));
    ASSERT_TRUE(eventually([&] { return log.contains("EventBuffer is full and caching is not enabled, dropping events"); }));
    // With caching off, the dropped events must not reach the disk.
    EXPECT_TRUE(cachedItems().empty());
}

TEST_F(EventsUpload, RejectedAndUploadedGroupsInOneBatch) {
    // The service picks the group to refuse by the name of a file in it, so the snap "bad" is hit
    // through its file "refused".
    service.rejectGroupOf("refused");
    // The cycle is long enough for both snaps to be queued for the same preparation. Caching is
    // on, so that the test can show a refusal is not cached.
    auto m = manager(options(std::chrono::milliseconds(300)), true);
    ASSERT_TRUE(sendEventWhenReady(*m, "ready"));
    ASSERT_TRUE(m->sendSnap("bad", textGroup("refused", "r"), {}, {}, outcomes.collector(), outcomes.collector()));
    auto good = textGroup("image", "pixels");
    good->addFile("notes", "{}", "application/json");
    ASSERT_TRUE(m->sendSnap("good", good, {"mine"}, {}, outcomes.collector(), outcomes.collector()));
    ASSERT_TRUE(eventually([&] { return outcomes.count() == 2; }));
    EXPECT_TRUE(m->waitForPendingUploads(30000));

    std::map<std::string, utility::SendSnapCallbackResult> byName;
    // Keyed by snap name, because the order in which the two callbacks arrive is not part of the
    // test.
    for (auto& r : outcomes.snapshot()) byName[r.name] = r;
    EXPECT_EQ(byName["bad"].status, SnapUploadStatus::FILES_REJECTED);
    EXPECT_EQ(byName["good"].status, SnapUploadStatus::UPLOADED);
    // The identifier given by the service comes with a successful upload; a failed snap has none.
    EXPECT_TRUE(byName["good"].hubId.has_value());
    EXPECT_TRUE(log.contains("A group has been rejected because of STORAGE_QUOTA_EXCEEDED"));
    EXPECT_TRUE(cachedItems().empty());
    // A refusal is final. The group is reported and let go, while a failed transfer would be
    // cached for another try.
    EXPECT_FALSE(log.contains("Caching snap"));
    // gtest evaluates the streamed part when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(service.badUploads().empty()) << service.badUploads().front();
    const auto files = service.uploadedFiles();
    // Both files belong to the good snap; nothing of the refused group was uploaded.
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files.find("image")->second, "pixels");

    ASSERT_EQ(acceptedNamed("good"), 1u);
    // A refused snap sends no event, so the service never hears of a snap whose files it does not
    // have.
    ASSERT_EQ(acceptedNamed("bad"), 0u);
    for (const auto& e : service.acceptedEvents())
        if (e.name() == "good") {
            EXPECT_EQ(e.associate_files_size(), 2);
            // The client puts its own tag before those of the caller. This is the tag that makes
            // 20 tags from the caller one too many.
            EXPECT_EQ(e.tags(0), "snap");
            EXPECT_EQ(e.tags(1), "mine");
        }

    // The prepared files, read by the independent reader.
    const auto prepared = decodeBodies(service.bodiesOf(EventsServiceStandIn::PREPARE_PATH), "BatchPrepareFileUpload");
    bool sawImage = false;
    for (const auto& body : prepared)
        for (const auto& group : body.at("groups"))
            for (const auto& f : group.at("files"))
                if (f.at("filename") == "image") {
                    sawImage = true;
                    EXPECT_EQ(f.at("checksum"), EventsServiceStandIn::sha256("pixels"));
                    EXPECT_EQ(f.at("mime_type"), "text/plain");
                    // The reader gives the size as text, so the 6 bytes of "pixels" are compared
                    // with a string.
                    EXPECT_EQ(f.at("size"), "6");
                }
    EXPECT_TRUE(sawImage);
}

TEST_F(EventsUpload, TenFailedUploadsFailTheSnapAndCacheOnlyIt) {
    service.failUploadsOf("broken");
    // The first cycle's limits answer comes late, so both snaps sent meanwhile share its batch;
    // the next cycle is a minute away, so nothing cached is taken back during the test.
    service.limitsScript([](const LoggedRequest&, std::size_t i) {
        auto r = reply(200, EventsServiceStandIn::defaultLimits().SerializeAsString());
        // Index 1 is the second limits request. Its late answer holds up the cycle for a second,
        // which is enough for both sends below.
        if (i == 1) r.delay = std::chrono::milliseconds(1000);
        return r;
    });
    auto m = manager(options(std::chrono::milliseconds(60000)), true);
    ASSERT_TRUE(sendSnapWhenReady(*m, "failing", textGroup("broken", "b")));
    ASSERT_TRUE(m->sendSnap("fine", textGroup("whole", "w"), {}, {}, outcomes.collector(), outcomes.collector()));
    ASSERT_TRUE(eventually([&] { return log.contains("Caching snap to"); }));
    // One preparation request proves that both snaps went in the same batch. Without that, the
    // checks on what a half failed batch keeps would say nothing.
    EXPECT_EQ(service.service.requestCount(EventsServiceStandIn::PREPARE_PATH), 1u);
    // The failing file uses up all ten attempts, while its neighbour in the batch is uploaded once
    // and not repeated.
    EXPECT_EQ(service.uploadAttempts("broken"), 10u);
    EXPECT_EQ(service.uploadAttempts("whole"), 1u);
    // The waits are powers of two of the 1 ms base, and the tenth is 1024 ms.
    EXPECT_TRUE(log.contains("Retrying upload of file broken, (attempt 10/10) in 1024 ms"));
    EXPECT_TRUE(log.contains("Failed to upload all of the files in the given group"));
    EXPECT_TRUE(log.contains("Failed to upload all of the groups in the given batch"));
    const auto results = outcomes.snapshot();
    // Both snaps report to the same outcomes, yet just the failed one has done so by now. The
    // uploaded one must not be reported as failed along with it.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].name, "failing");
    EXPECT_EQ(results[0].status, SnapUploadStatus::FILE_TRANSFER_FAILED);
    // Only the failed snap is kept; the uploaded one is not cached to be sent twice.
    const auto items = cachedItems();
    ASSERT_EQ(items.size(), 1u);
    // A cached snap is an entry of its own whose name starts with "snap_" and the snap's name. The
    // rest of the name is left unchecked.
    EXPECT_EQ(items[0].rfind("snap_failing_", 0), 0u);
    // On disk the text file "broken" has the ending .txt. Reading it back shows that the cache
    // holds the content and not just a reference to it.
    const utility::FileData restored(cacheDir() / items[0] / "broken.txt", "broken");
    EXPECT_EQ(restored.data, "b");
}

TEST_F(EventsUpload, TransferFailureReachesTheSnapsCallback) {
    service.failUploadsOf("broken");
    auto o = options();
    // Two attempts are enough to reach the final failure and keep the waits to a few milliseconds.
    o.maxUploadAttempts = 2;
    auto m = manager(o);
    ASSERT_TRUE(sendSnapWhenReady(*m, "failing", textGroup("broken", "b")));
    ASSERT_TRUE(eventually([&] { return outcomes.count() == 1; }));
    const auto r = outcomes.snapshot().front();
    EXPECT_EQ(r.status, SnapUploadStatus::FILE_TRANSFER_FAILED);
    EXPECT_EQ(r.name, "failing");
    EXPECT_FALSE(r.hubId.has_value());
    // The payload is a serialized event. Parsing it shows that a callback can recover what was to
    // be sent even though the service gave no identifier.
    proto::event::Event payload;
    ASSERT_TRUE(payload.ParseFromString(r.eventPayload));
    EXPECT_EQ(payload.name(), "failing");
    // Polled, because the batch may be dropped after the callback has run.
    EXPECT_TRUE(eventually([&] { return log.contains("Caching is not enabled, dropping snapBatch"); }));
}

TEST_F(EventsUpload, DestructionDuringARetryWaitEndsAtOnceAndKeepsTheSnap) {
    service.failUploadsOf("broken");
    auto o = options(std::chrono::milliseconds(50), std::chrono::milliseconds(60000));  // a retry waits 120 s
    auto m = manager(o, true);
    ASSERT_TRUE(sendSnapWhenReady(*m, "waiting", textGroup("broken", "b")));
    // The manager has to be in the long wait before it is destroyed, or the test would not cover
    // an interrupted wait. With a base of 60000 ms the first wait is 120000 ms.
    ASSERT_TRUE(eventually([&] { return log.contains("Retrying upload of file broken, (attempt 1/10) in 120000 ms"); }));
    const auto start = std::chrono::steady_clock::now();
    // The destructor runs here on the test's thread and has to wake the waiting upload.
    m.reset();
    // Far below the 120 s wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // Checked without polling: when the destructor returns, the callback has run and the snap is
    // in the cache. Nothing could deliver either of them later.
    ASSERT_EQ(outcomes.count(), 1u);
    EXPECT_EQ(outcomes.snapshot().front().status, SnapUploadStatus::FILE_TRANSFER_FAILED);
    const auto items = cachedItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].rfind("snap_waiting_", 0), 0u);
}

TEST_F(EventsUpload, ACallbackMaySendAgain) {
    auto m = manager(options());
    // The callbacks use this pointer, sent and the manager itself. The locals declared after m are
    // destroyed before it, so the wait at the end matters: it leaves no upload pending that could
    // still call back.
    utility::EventsManager* raw = m.get();
    std::atomic<bool> sent{false};
    // The callback enters the manager again from inside its own delivery. This would block for
    // good if the manager called it while holding a plain mutex that sendEvent needs.
    auto onSuccess = [&](utility::SendSnapCallbackResult) { sent = raw->sendEvent("from-callback").has_value(); };
    auto onFailure = [&](utility::SendSnapCallbackResult) { raw->sendEvent("from-failure"); };
    std::optional<std::string> id;
    // The fixture's helper always passes its own collectors, so the repeated send is written out
    // here with these callbacks.
    ASSERT_TRUE(eventually([&] { return (id = m->sendSnap("trigger", textGroup("f", "x"), {}, {}, onSuccess, onFailure)).has_value(); }));
    ASSERT_TRUE(eventually([&] { return acceptedNamed("from-callback") == 1; }));
    EXPECT_TRUE(sent);
    EXPECT_TRUE(m->waitForPendingUploads(30000));
}
