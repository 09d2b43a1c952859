// The events client's own rules: validation of events and snaps, local identifiers, and what a
// manager without limits or without a key does.

#include <gtest/gtest.h>

#include <regex>

#include "cloud/EventsFixture.hpp"

using namespace tavk;
using namespace tavk::test;
using utility::EventsManager;

namespace {

// Keys are the decimal index padded with 'k', so they differ from one another however many are
// asked for. extras(26) gives 26 entries from "0kk" to "25k", and extras(1, 41) gives one key made
// of "0" and 40 times 'k'.
std::unordered_map<std::string, std::string> extras(int count, std::size_t keyLength = 3, std::size_t valueLength = 1) {
    std::unordered_map<std::string, std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string key = std::to_string(i);
        // The max keeps resize from shortening an index that is longer than keyLength. A cut index
        // could equal another key, and the map would then hold fewer entries than count. Index 12
        // with length 3 becomes "12k".
        key.resize(std::max(keyLength, key.size()), 'k');
        out[key] = std::string(valueLength, 'v');
    }
    return out;
}

}  // namespace

// An alias of the shared fixture, so that these tests get a suite name of their own while the
// helpers stay in one place.
class EventsClient : public EventsFixture {};

TEST_F(EventsClient, ValidationTable) {
    auto m = manager(options(std::chrono::milliseconds(60000)));
    // Until the limits have arrived a send is refused for that reason and not for its content.
    // Each case below relies on this first accepted event, or its expected message would not
    // appear.
    ASSERT_TRUE(sendEventWhenReady(*m, "ready"));
    const std::vector<std::string> twenty(20, "t");
    struct Case {
        const char* what;
        std::function<std::optional<std::string>()> send;
        // Also selects the branch in the loop below: with text here the send must return no
        // identifier and log this text.
        std::string message;  // empty: accepted
    };
    // Shared by both snap cases, so the same group is offered once in a refused send and once in
    // an accepted one.
    auto group = textGroup("f", "x");
    // A snap carries one tag added by the client, which counts towards the limit of 20. Twenty
    // tags from the caller are therefore reported as 21, and 19 is the most a snap accepts. The
    // lambdas capture the manager, the tags and the group by reference, so these must outlive the
    // table.
    const std::vector<Case> cases = {
        {"56-byte name", [&] { return m->sendEvent(std::string(56, 'n')); }, ""},
        {"57-byte name", [&] { return m->sendEvent(std::string(57, 'n')); }, "Invalid event name: length 57 exceeds 56"},
        {"empty name", [&] { return m->sendEvent(""); }, "Invalid event name: empty string"},
        {"20 tags", [&] { return m->sendEvent("e", twenty); }, ""},
        {"21 tags", [&] { auto t = twenty; t.push_back("u"); return m->sendEvent("e", t); },
         "Invalid event tags: number of tags 21 exceeds 20"},
        {"snap with 20 tags of its own", [&] { return m->sendSnap("s", group, twenty); },
         "Invalid event tags: number of tags 21 exceeds 20"},
        {"snap with 19 tags", [&] { return m->sendSnap("s", group, std::vector<std::string>(19, "t")); }, ""},
        {"empty tag", [&] { return m->sendEvent("e", {"a", ""}); }, "Invalid event tags: tag[1] empty string"},
        {"57-byte tag", [&] { return m->sendEvent("e", {std::string(57, 't')}); }, "Invalid event tags: tag[0] length 57 exceeds 56"},
        {"25 extras", [&] { return m->sendEvent("e", {}, extras(25)); }, ""},
        {"26 extras", [&] { return m->sendEvent("e", {}, extras(26)); }, "Invalid event extras: number of extras 26 exceeds 25"},
        {"empty value", [&] { return m->sendEvent("e", {}, {{"k", ""}}); }, ""},
        {"40-byte key", [&] { return m->sendEvent("e", {}, extras(1, 40)); }, ""},
        {"41-byte key", [&] { return m->sendEvent("e", {}, extras(1, 41)); }, "Invalid event extras: extra[0] key length 41 exceeds 40"},
        {"empty key", [&] { return m->sendEvent("e", {}, {{"", "v"}}); }, "Invalid event extras: extra[0] key empty string"},
        {"101-byte value", [&] { return m->sendEvent("e", {}, extras(1, 3, 101)); },
         "Invalid event extras: extra[0] value length 101 exceeds 100"},
        {"20 associate files", [&] { return m->sendEvent("e", {}, {}, std::vector<std::string>(20, "id")); }, ""},
        {"21 associate files", [&] { return m->sendEvent("e", {}, {}, std::vector<std::string>(21, "id")); },
         "Invalid associate files: number of associate files 21 exceeds 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Marks the end of the log before the send, so that the text cut out afterwards belongs to
        // this case. Searching the whole log could find the "validation failed" of an earlier
        // case.
        const auto before = log.text().size();
        const auto id = c.send();
        const auto said = log.text().substr(before);
        if (c.message.empty()) {
            EXPECT_TRUE(id.has_value()) << said;
        } else {
            EXPECT_FALSE(id.has_value());
            // The prefix is part of the search, so the message has to follow the word "error"
            // directly and a message logged under another prefix does not count.
            EXPECT_NE(said.find("error " + c.message), std::string::npos) << said;
            EXPECT_NE(said.find("validation failed"), std::string::npos) << said;
        }
    }
}

TEST_F(EventsClient, SnapFileLimits) {
    auto limits = EventsServiceStandIn::defaultLimits();
    limits.mutable_files()->set_max_file_size_bytes(2048);
    limits.mutable_files()->set_files_per_group_in_allocation(2);
    // Set before the manager is created, so that its first fetch already brings these limits and
    // not the defaults.
    service.limits(limits);
    auto m = manager(options(std::chrono::milliseconds(60000)));
    ASSERT_TRUE(sendEventWhenReady(*m, "ready"));
    // The size limit includes its own value: 2048 bytes pass here and 2049 are refused below. The
    // log states the limit in kB, so 2048 appears as 2.
    auto exact = textGroup("exact", std::string(2048, 'x'));
    EXPECT_TRUE(m->sendSnap("s", exact));
    // Taken after the accepted snap, so the text examined below covers just the three refusals.
    const auto before = log.text().size();
    EXPECT_FALSE(m->sendSnap("s", textGroup("big", std::string(2049, 'x'))));
    auto three = textGroup("a", "1");
    three->addFile("b", "2", "text/plain");
    three->addFile("c", std::string(5000, 'x'), "text/plain");  // too big as well: the count is checked first
    EXPECT_FALSE(m->sendSnap("s", three));
    // A group without files is refused as well, with a message of its own.
    EXPECT_FALSE(m->sendSnap("s", std::make_shared<utility::FileGroup>()));
    const auto said = log.text().substr(before);
    EXPECT_NE(said.find("Failed to send snap, file: big is bigger than the current maximum file size limit: 2 kB."), std::string::npos);
    EXPECT_NE(said.find("Failed to send snap, the number of files in a file group 3 exceeds 2"), std::string::npos);
    // File c breaks the size limit too. That its message is missing shows that the count check
    // ended the send before sizes were looked at.
    EXPECT_EQ(said.find("file: c is bigger"), std::string::npos);
    EXPECT_NE(said.find("Failed to send snap, the file group is empty"), std::string::npos);
}

TEST_F(EventsClient, LocalIdentifiersShareOneCounter) {
    auto m = manager(options(std::chrono::milliseconds(60000)));
    // Refused attempts made while waiting do not disturb the test, because it compares the
    // counters with this first accepted identifier and expects no fixed start value.
    const auto first = sendEventWhenReady(*m, "a");
    const auto second = m->sendSnap("s", textGroup("f", "x"));
    const auto third = m->sendEvent("b");
    ASSERT_TRUE(first && second && third);
    // An identifier is a time in whole seconds, an underscore and a counter of at least six
    // digits. The matches below point into the identifier strings, which must stay alive while a,
    // b and c are read.
    const std::regex form(R"((\d+)_(\d{6,}))");
    std::smatch a, b, c;
    ASSERT_TRUE(std::regex_match(*first, a, form)) << *first;
    ASSERT_TRUE(std::regex_match(*second, b, form)) << *second;
    ASSERT_TRUE(std::regex_match(*third, c, form)) << *third;
    // Events and snaps draw from the same counter, so event, snap, event give consecutive numbers.
    // stoull reads base 10 by default, so leading zeros do no harm: "000007" is 7.
    EXPECT_EQ(std::stoull(b[2]), std::stoull(a[2]) + 1);
    EXPECT_EQ(std::stoull(c[2]), std::stoull(b[2]) + 1);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The first part is compared with the system clock in seconds since the epoch. Five seconds of
    // slack cover the time between the send and this reading.
    EXPECT_LE(std::abs(std::stoll(a[1]) - now), 5);
}

TEST_F(EventsClient, NothingIsQueuedBeforeTheLimitsOrWithoutAKey) {
    // Each limits request fails, so this manager stays without limits for its whole life.
    service.limitsScript([](const LoggedRequest&, std::size_t) { return reply(503, ""); });
    {
        // The first retry waits twice the base, here 2000 ms. The sends below therefore meet a
        // manager that has no limits yet. The block destroys the manager before the environment is
        // changed, which must not happen while another thread may read it.
        auto m = manager(options(std::chrono::milliseconds(60000), std::chrono::milliseconds(1000)));
        EXPECT_FALSE(m->sendEvent("early"));
        EXPECT_FALSE(m->sendSnap("early", textGroup("f", "x")));
    }
    EXPECT_TRUE(log.contains("The configuration and limits have not been successfully fetched, event not sent"));
    EXPECT_TRUE(log.contains("The configuration and limits have not been successfully fetched, snap not sent"));

    // The variable is the other source of a key, so it has to be gone before the next manager is
    // built.
    unsetenv("TARVIK_HUB_API_KEY");
    utility::EventsManager keyless("", true, options());
    // Polled, because the message need not be in the log when the constructor returns.
    EXPECT_TRUE(eventually([&] { return log.contains("Missing API Key, please set TARVIK_HUB_API_KEY"); }));
    EXPECT_FALSE(keyless.sendEvent("e"));
    // A true result for an argument of 0 shows that the refused event left nothing pending.
    EXPECT_TRUE(keyless.waitForPendingUploads(0));
}
