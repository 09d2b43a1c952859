// Message groups: lookup, order, interval, wire and JSON forms, members following on a stream.
#include <gtest/gtest.h>

#include <chrono>

#include "families/FamilyTestUtil.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/PipelineEvent.hpp"
#include "tavk/pipeline/datatype/SystemInformation.hpp"

using namespace familytest;
using nlohmann::json;
using tavk::Buffer;
using tavk::MessageGroup;

namespace {
// Sets the device timestamp and leaves the host and system ones untouched, which the interval test
// relies on when it switches the timestamp source.
std::shared_ptr<Buffer> bufferAt(std::int64_t deviceNs, std::int64_t seq = 0) {
    auto buffer = std::make_shared<Buffer>();
    buffer->setTimestampDevice(Buffer::SteadyTime(std::chrono::nanoseconds(deviceNs)));
    buffer->sequenceNum = seq;
    return buffer;
}
}  // namespace

TEST(MessageGroup, NamesInOrderAndReplacement) {
    MessageGroup group;
    auto b = bufferAt(0);
    auto a1 = bufferAt(0);
    auto a2 = bufferAt(0);
    group.add("b", b);
    group.add("a", a1);
    EXPECT_EQ(group.getMessageNames(), (std::vector<std::string>{"a", "b"}));
    group.add("a", a2);
    // Adding under an existing name replaces that entry, so three calls to add leave two messages.
    EXPECT_EQ(group.getNumMessages(), 2);
    EXPECT_EQ(group["a"], a2);
    EXPECT_EQ(a1.use_count(), 1);  // the replaced message lost the group's hold
    EXPECT_EQ(b.use_count(), 2);   // shared, not copied
    std::vector<std::string> iterated;
    for (const auto& [name, message] : group) iterated.push_back(name);
    EXPECT_EQ(iterated, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(errorOf([&] { group["c"]; }), "invalid map<K, T> key");
    // Unlike operator[] of std::map, looking up an unknown name throws and does not insert an
    // empty member.
    EXPECT_THROW(group["c"], std::out_of_range);
    EXPECT_EQ(group.getDatatype(), tavk::DatatypeEnum::MessageGroup);
}

TEST(MessageGroup, IntervalAndSync) {
    MessageGroup empty;
    EXPECT_EQ(empty.getIntervalNs(), 0);
    // The threshold is inclusive: an interval of 0 is within 0 but not within -1. An empty group
    // therefore counts as synced for thresholds from zero up.
    EXPECT_TRUE(empty.isSynced(0));
    EXPECT_FALSE(empty.isSynced(-1));

    MessageGroup one;
    one.add("x", bufferAt(5'000'000));
    EXPECT_EQ(one.getIntervalNs(), 0);

    MessageGroup pair;
    pair.add("left", bufferAt(1'000'000'000));
    pair.add("right", bufferAt(1'003'000'000));
    pair.add("bare", std::make_shared<tavk::ADatatype>());  // not a Buffer: ignored
    // The interval is the newest minus the oldest device timestamp: 1,003,000,000 - 1,000,000,000
    // = 3,000,000 ns. The checks below place the threshold exactly on it and one nanosecond under.
    EXPECT_EQ(pair.getIntervalNs(), 3'000'000);
    EXPECT_TRUE(pair.isSynced(3'000'000));
    EXPECT_FALSE(pair.isSynced(2'999'999));

    pair.setTimestampSource(MessageGroup::TIMESTAMP_SYSTEM);  // no member has a system timestamp
    EXPECT_EQ(pair.getIntervalNs(), 0);
    pair.setTimestampSource(MessageGroup::TIMESTAMP_HOST);  // host timestamps all zero
    EXPECT_EQ(pair.getIntervalNs(), 0);
    // An unknown source is accepted and yields 0. It does not fall back to device time, which
    // would give 3,000,000 for this same group.
    pair.setTimestampSource(9);
    EXPECT_EQ(pair.getIntervalNs(), 0);

    MessageGroup system;
    system.setTimestampSource(MessageGroup::TIMESTAMP_SYSTEM);
    auto s1 = bufferAt(0);
    s1->tsSystem = tavk::Timestamp{10, 0};
    auto s2 = bufferAt(0);
    s2->tsSystem = tavk::Timestamp{10, 500};
    system.add("s1", s1);
    system.add("s2", s2);
    // A member without a system timestamp is left out of the calculation. Counted as zero, it
    // would stretch the interval far beyond the 500 ns between the other two.
    system.add("none", bufferAt(0));
    EXPECT_EQ(system.getIntervalNs(), 500);
}

TEST(MessageGroup, WireFormNamesOnly) {
    MessageGroup group;
    group.add("b", bufferAt(0));
    group.add("a", bufferAt(0));
    tavk::DatatypeEnum datatype{};
    // Members are written in name order, a before b, although b was added first. Each is its name
    // followed by nil, so the messages themselves have to travel as separate packets.
    EXPECT_EQ(metadataOf(group, &datatype), (Bytes{0xB9, 0x05, 0xBB, 0x02, 0xBD, 0x01, 'a',  0xBE, 0xBD, 0x01, 'b',
                                                   0xBE, 0xB9, 0x02, 0x00, 0x00, 0xB9, 0x02, 0x00, 0x00, 0xBE, 0x00}));
    EXPECT_EQ(datatype, tavk::DatatypeEnum::MessageGroup);

    // Alone, a group packet gives the names with empty members; anything but nil is refused.
    const auto parsed = parseAs<MessageGroup>(packetOf(group));
    EXPECT_EQ(parsed->getMessageNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ((*parsed)["a"], nullptr);
    auto bad = metadataOf(group);
    // Offset 7 is the nil that follows the name 'a': two header bytes, two for the map, then three
    // for the string come before it.
    bad[7] = 0x00;
    EXPECT_EQ(errorOf([&] { tavk::StreamMessageParser::parseMessage(rawPacket(bad, 28)); }),
              "Unexpected Encoding Type");
}

TEST(MessageGroup, MembersFollowOnTheStreamAndAreReassembled) {
    auto right = std::make_shared<tavk::PipelineEvent>();
    right->source = "right";
    auto left = std::make_shared<Buffer>();
    left->setData(Bytes{1, 2, 3});
    left->sequenceNum = 11;
    auto inner = std::make_shared<MessageGroup>();
    inner->add("info", std::make_shared<tavk::SystemInformation>());

    MessageGroup group;
    group.sequenceNum = 5;
    // The members are added out of name order on purpose, so that the packet order checked below
    // can only come from sorting.
    group.add("right", right);
    group.add("left", left);
    group.add("nested", inner);

    FakeStream stream;
    stream.send(group);
    // group, then members by name: left, nested followed by its own member (as the reader
    // reads it), right
    ASSERT_EQ(stream.packets.size(), 5u);
    EXPECT_EQ(tavk::StreamMessageParser::parseMessage(stream.packets[1])->getDatatype(), tavk::DatatypeEnum::Buffer);
    EXPECT_EQ(tavk::StreamMessageParser::parseMessage(stream.packets[2])->getDatatype(),
              tavk::DatatypeEnum::MessageGroup);
    EXPECT_EQ(tavk::StreamMessageParser::parseMessage(stream.packets[3])->getDatatype(),
              tavk::DatatypeEnum::SystemInformation);
    EXPECT_EQ(tavk::StreamMessageParser::parseMessage(stream.packets[4])->getDatatype(),
              tavk::DatatypeEnum::PipelineEvent);

    stream.packets.push_back(packetOf(Buffer{}));  // the next message stays on the stream

    tavk::StreamMessageReader reader(stream.reader());
    // One read consumes the group packet and all four packets that belong to it, filling the empty
    // members by name.
    const auto read = std::dynamic_pointer_cast<MessageGroup>(reader.read());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->sequenceNum, 5);
    const auto readLeft = std::dynamic_pointer_cast<Buffer>((*read)["left"]);
    ASSERT_NE(readLeft, nullptr);
    EXPECT_EQ(readLeft->sequenceNum, 11);
    EXPECT_EQ(Bytes(readLeft->getData().begin(), readLeft->getData().end()), (Bytes{1, 2, 3}));
    EXPECT_EQ(std::dynamic_pointer_cast<tavk::PipelineEvent>((*read)["right"])->source, "right");
    const auto readInner = std::dynamic_pointer_cast<MessageGroup>((*read)["nested"]);
    ASSERT_NE(readInner, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<tavk::SystemInformation>((*readInner)["info"]), nullptr);
    // Exactly the extra Buffer is left. Reading one packet too few or too many would shift every
    // later message on the stream.
    EXPECT_EQ(stream.packets.size(), 1u);
    EXPECT_EQ(reader.read()->getDatatype(), tavk::DatatypeEnum::Buffer);
}

// A stream of groups, each the only member of the one before, ending in a buffer and followed
// by the next message (a buffer numbered 99).
FakeStream nestedGroups(int depth) {
    // One packet can be repeated because each group names a single member "g" and the reader takes
    // the next packet as that member. A depth of 2 gives group, group, buffer, then the buffer
    // numbered 99.
    MessageGroup group;
    group.add("g", bufferAt(0));
    const Bytes groupPacket = packetOf(group);
    FakeStream stream;
    for (int i = 0; i < depth; ++i) stream.packets.push_back(groupPacket);
    stream.packets.push_back(packetOf(Buffer{}));
    stream.packets.push_back(packetOf(*bufferAt(0, 99)));
    return stream;
}

TEST(MessageGroup, NestingIsBoundedAndTheStreamStaysInStep) {
    {
        auto stream = nestedGroups(tavk::StreamMessageReader::MAX_GROUP_DEPTH);
        tavk::StreamMessageReader reader(stream.reader());
        auto message = reader.read();
        // Unwraps one level per pass, so after MAX_GROUP_DEPTH passes message is the innermost
        // Buffer. The limit itself is still allowed; one level more is refused below.
        for (int i = 0; i < tavk::StreamMessageReader::MAX_GROUP_DEPTH; ++i) {
            const auto group = std::dynamic_pointer_cast<MessageGroup>(message);
            ASSERT_NE(group, nullptr) << i;
            message = (*group)["g"];
        }
        EXPECT_EQ(message->getDatatype(), tavk::DatatypeEnum::Buffer);
        EXPECT_EQ(std::dynamic_pointer_cast<Buffer>(reader.read())->sequenceNum, 99);
    }
    // A peer nesting 20,000 groups once overflowed the stack of the reading thread.
    for (const int depth : {tavk::StreamMessageReader::MAX_GROUP_DEPTH + 1, 20000}) {
        auto stream = nestedGroups(depth);
        tavk::StreamMessageReader reader(stream.reader());
        EXPECT_EQ(errorOf([&] { reader.read(); }),
                  "MessageGroup nested deeper than 16 levels; its packets were dropped");
        // After the error the reader must already have taken the refused group's remaining packets
        // off the stream. With 17 levels that is 17 groups and the innermost buffer, so the next
        // read returns number 99. Stopping at the error would make leftover group packets look
        // like new messages.
        EXPECT_EQ(std::dynamic_pointer_cast<Buffer>(reader.read())->sequenceNum, 99) << depth;
    }
}

TEST(MessageGroup, EmptyMemberIsRefusedBeforeSending) {
    MessageGroup group;
    group.add("a", bufferAt(0));
    // Member a is valid and sorts before b, so a sender that checked members while writing would
    // already have sent packets when it reached the empty one.
    group.add("b", nullptr);
    FakeStream stream;
    EXPECT_EQ(errorOf([&] { stream.send(group); }), "MessageGroup member 'b' holds no message");
    // Nothing may be sent before the check: a reader that had received the group packet would wait
    // for both members and take later messages for the missing one.
    EXPECT_TRUE(stream.packets.empty());
}

TEST(MessageGroup, JsonKeepsNamesNotMessages) {
    MessageGroup group;
    group.add("left", bufferAt(0));
    group.add("right", bufferAt(0));
    const json j = group;
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"Buffer::sequenceNum", "Buffer::ts", "Buffer::tsDevice",
                                                   "Buffer::tsSystem", "group"}));
    // The keys survive with null in place of the messages, so reading this JSON back restores the
    // names but no content.
    EXPECT_EQ(j["group"], json({{"left", nullptr}, {"right", nullptr}}));
    const auto read = j.get<MessageGroup>();
    EXPECT_EQ(read.getMessageNames(), (std::vector<std::string>{"left", "right"}));
    EXPECT_EQ(read.group.at("left"), nullptr);

    json asArray = j;
    // Even an empty array is refused, although it could pass for a group without members.
    asArray["group"] = json::array();
    EXPECT_NE(errorOf([&] { asArray.get<MessageGroup>(); }).find("type must be object, but is array"),
              std::string::npos);
}
