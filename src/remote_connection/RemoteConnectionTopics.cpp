// Topics of the remote connection: one publish thread per topic turns the messages of a queue
// into protobuf messages of one websocket channel.

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <vector>

#include "remote_connection/RemoteConnectionImpl.hpp"
#include "remote_connection/websocket/protocol/Base64.hpp"
#include "tavk/pipeline/MessageQueue.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/DatatypeEnum.hpp"
#include "tavk/pipeline/datatype/ImgAnnotations.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/utility/Logging.hpp"
#include "tavk/utility/ProtoSerializable.hpp"
#include "utility/text/Utf8.hpp"

namespace tavk {

namespace {

// Returns the annotations or the frame if the message has such a visualization, otherwise the
// message itself, so callers need not know which kinds have one.
std::shared_ptr<ADatatype> visualizationOf(const std::shared_ptr<Buffer>& message) {
    auto visual = message->getVisualizationMessage();
    if (auto* annotations = std::get_if<std::shared_ptr<ImgAnnotations>>(&visual)) return *annotations;
    if (auto* frame = std::get_if<std::shared_ptr<ImgFrame>>(&visual)) return *frame;
    return message;
}

/// Wall clock in nanoseconds since 1970, at the 100 ns resolution of the message clocks.
std::uint64_t wallClockNanoseconds() {
    // The cast cuts off what is below one tick: 1,234,567 ns become 12,345 ticks, and the result
    // is 1,234,500.
    const auto ticks = std::chrono::time_point_cast<Buffer::SystemTicks>(std::chrono::system_clock::now());
    return static_cast<std::uint64_t>(ticks.time_since_epoch().count()) * 100U;
}

// The message kinds the viewer receives as protobuf messages, and those that become one through
// their visualization form.
constexpr DatatypeEnum kPublishable[] = {DatatypeEnum::ImgFrame,      DatatypeEnum::EncodedFrame,
                                         DatatypeEnum::SegmentationMask, DatatypeEnum::NNData,
                                         DatatypeEnum::ImgDetections,  DatatypeEnum::SpatialImgDetections,
                                         DatatypeEnum::IMUData,        DatatypeEnum::PointCloudData,
                                         DatatypeEnum::RGBDData,       DatatypeEnum::ImgAnnotations};
// These kinds count only when the topic prefers visualization, because they reach the viewer only
// in their converted form.
constexpr DatatypeEnum kVisualized[] = {DatatypeEnum::Map2D, DatatypeEnum::Clusters};
constexpr const char* kPublishableNames =
    "ImgFrame, EncodedFrame, SegmentationMask, NNData, ImgDetections, SpatialImgDetections, IMUData, PointCloudData, "
    "RGBDData or ImgAnnotations";

// A type declared with descendants also stands for the kinds derived from it; without them it
// stands only for itself.
bool mayCarry(const Node::DatatypeHierarchy& type, DatatypeEnum kind) {
    return type.datatype == kind || (type.descendants && isDatatypeSubclassOf(type.datatype, kind));
}

// Whether some message the output may send can be published on a topic.
bool publishable(const Node::Output& output, bool preferVisualization) {
    // One suitable type is enough, so an accepted output may still send messages that cannot be
    // published; publishLoop sorts those out as they arrive. An output with no possible types is
    // refused.
    for (const auto& type : output.getPossibleDatatypes()) {
        for (const auto kind : kPublishable)
            if (mayCarry(type, kind)) return true;
        if (preferVisualization)
            for (const auto kind : kVisualized)
                if (mayCarry(type, kind)) return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<MessageQueue> RemoteConnectionImpl::addTopic(const std::string& topicName, const std::string& group,
                                                             unsigned maxSize, bool blocking,
                                                             bool preferVisualization) {
    // Topic names become member names in the topicGroups reply, whose strict dump would throw on
    // invalid UTF-8 and so fail for all topics.
    if (!utility::isValidUtf8(topicName)) throw std::invalid_argument("Topic name is not valid UTF-8");
    auto queue = std::make_shared<MessageQueue>(maxSize, blocking);
    addPublishThread(topicName, queue, group, preferVisualization, false);
    return queue;
}

void RemoteConnectionImpl::addTopic(const std::string& topicName, Node::Output& output, const std::string& group,
                                    bool preferVisualization) {
    if (!utility::isValidUtf8(topicName)) throw std::invalid_argument("Topic name is not valid UTF-8");
    // Both checks come before createOutputQueue, so a refused topic leaves no queue behind on the
    // output.
    if (!publishable(output, preferVisualization))
        throw std::invalid_argument(fmt::format(
            "Topic '{}': output '{}' of node {} sends no message the viewer can show; a topic publishes {}{}", topicName,
            output.getName(), output.getParent().getName(), kPublishableNames,
            preferVisualization ? " (Map2D and Clusters as their visualization)" : ""));
    // Non-blocking: a slow viewer drops the oldest message instead of holding up the node.
    auto queue = output.createOutputQueue(16, false);
    addPublishThread(topicName, queue, group, preferVisualization, true);
}

void RemoteConnectionImpl::addPublishThread(const std::string& topicName, const std::shared_ptr<MessageQueue>& queue,
                                            const std::string& group, bool preferVisualization, bool fedByOutput) {
    // Held until the entry is filled and the thread has started. publishLoop takes the same mutex
    // to record its channel id, so it finds a complete entry.
    std::lock_guard<std::mutex> lock(topicsMutex);
    if (topics.count(topicName) > 0) {
        logger::error("Topic named {} is already present", topicName);
        return;
    }
    auto& topic = topics[topicName];
    topic.queue = queue;
    topic.group = group;
    topic.fedByOutput = fedByOutput;
    topic.control = std::make_shared<TopicControl>();
    topic.thread = std::make_unique<std::thread>(
        [this, topicName, queue, preferVisualization, control = topic.control] {
            // An exception that left the thread function would terminate the process; here it ends
            // only this topic.
            try {
                publishLoop(topicName, queue, preferVisualization, control);
            } catch (const std::exception& e) {
                logger::error("Publishing of topic {} stopped: {}", topicName, e.what());
            }
        });
}

// The schema is learned from the first message, so the channel is not advertised before one
// arrives. The loop then publishes until the queue is closed, the topic is stopped or reading
// fails.
void RemoteConnectionImpl::publishLoop(const std::string& topicName, const std::shared_ptr<MessageQueue>& queue,
                                       bool preferVisualization, const std::shared_ptr<TopicControl>& control) {
    std::shared_ptr<Buffer> firstBuffer;
    try {
        // Blocks until a message arrives. A queue closed before that is a normal end and is not
        // logged.
        firstBuffer = queue->get<Buffer>();
    } catch (const MessageQueue::QueueException&) {
        return;
    } catch (const std::exception& e) {
        logger::error("Error while getting message from output queue for topic: {} - exception {}", topicName,
                      e.what());
    }
    // Checked after each read, because stopTopic wakes the thread with an empty Buffer that must
    // neither define the schema nor be published.
    if (control->stopping) return;
    if (!firstBuffer) {
        logger::error("No message received from the output for topic: {}", topicName);
        return;
    }
    std::shared_ptr<ADatatype> first =
        preferVisualization ? visualizationOf(firstBuffer) : std::static_pointer_cast<ADatatype>(firstBuffer);
    const auto* firstProto = dynamic_cast<const ProtoSerializable*>(first.get());
    if (firstProto == nullptr) {
        logger::error("First message is not a ProtoSerializable message for topic: {}", topicName);
        return;
    }

    const auto schema = firstProto->serializeSchema();
    foxglove::ChannelWithoutId channel;
    channel.topic = topicName;
    channel.encoding = "protobuf";
    channel.schemaName = schema.schemaName;
    // The serialized schema is binary, and base64 lets it travel in the channel's text field.
    channel.schema = foxglove::base64Encode(reinterpret_cast<const std::uint8_t*>(schema.schema.data()),
                                            schema.schema.size());
    const auto ids = server->advertiseChannels({channel});
    const std::uint32_t channelId = ids.empty() ? 0 : ids.front();
    {
        std::lock_guard<std::mutex> lock(topicsMutex);
        // Uses find and not the index operator, which would create an empty entry if the name were
        // gone.
        if (const auto found = topics.find(topicName); found != topics.end()) found->second.channelId = channelId;
    }

    // Whether a message class fits the advertised schema: the channel carries one protobuf type,
    // and a message of another type under it would be garbage to the viewer.
    std::map<std::type_index, bool> fitsSchema;
    // typeid on a reference to the object gives its dynamic class, not ADatatype, so each concrete
    // class gets its own entry in the map.
    const auto& firstObject = *first;
    fitsSchema[std::type_index(typeid(firstObject))] = true;
    bool mismatchLogged = false;

    auto publish = [&](const std::shared_ptr<ADatatype>& message) {
        const auto* proto = dynamic_cast<const ProtoSerializable*>(message.get());
        if (proto == nullptr) {
            logger::error("Message is not a ProtoSerializable message for topic: {}", topicName);
            return;
        }
        const auto& object = *message;
        const std::type_index type(typeid(object));
        auto fit = fitsSchema.find(type);
        if (fit == fitsSchema.end()) {
            // The schema name is compared once per class and the answer is kept. If the first
            // message was an ImgFrame, later frames match without serializing a schema again, and
            // a class with another schema name is stored as false.
            fit = fitsSchema.emplace(type, proto->serializeSchema().schemaName == schema.schemaName).first;
        }
        if (!fit->second) {
            // Logged once per topic, since a mixed output could otherwise write an error for each
            // skipped message.
            if (!mismatchLogged) {
                logger::error("Message of another schema than {} skipped on topic: {}", schema.schemaName, topicName);
                mismatchLogged = true;
            }
            return;
        }
        // messagePriority must be set before a topic publishes: calling an empty function throws
        // and would end this thread. With visualization preferred, the kind passed in is that of
        // the converted message.
        const auto priority = messagePriority(message->getDatatype());
        // Handed to the server as it is: every viewer's frame carries this one encoding.
        const auto payload = std::make_shared<const std::vector<std::uint8_t>>(proto->serializeProto(false));
        // The time stamp is the moment of publishing, not a time taken from the message. The
        // shared pointer goes along with the raw pointer and size, so the bytes live as long as a
        // copy of it is held.
        server->broadcastSharedMessage(channelId, wallClockNanoseconds(), {payload, payload->data(), payload->size()},
                                       priority);
    };

    // The message that taught the schema is the topic's first message: it is published too.
    publish(first);

    while (true) {
        std::shared_ptr<ADatatype> message;
        try {
            message = queue->get<ADatatype>();
        } catch (const MessageQueue::QueueException&) {
            break;
        } catch (const std::exception&) {
            logger::error("Error while getting message from output queue for topic: {}", topicName);
            break;
        }
        // Messages still waiting in the queue when the flag is set are not published either.
        if (control->stopping) break;
        if (!message) continue;
        auto buffer = std::dynamic_pointer_cast<Buffer>(message);
        if (!buffer) {
            logger::error("First message is not a Buffer message for topic: {}", topicName);
            break;
        }
        // visualizationOf needs a Buffer, which is why the message was cast first; without the
        // preference it is published unchanged.
        publish(preferVisualization ? visualizationOf(buffer) : message);
    }
}

void RemoteConnectionImpl::stopTopic(TopicData& topic) {
    if (!topic.queue) return;
    if (!topic.fedByOutput) {
        // Closing makes the blocked get throw a QueueException, which ends publishLoop.
        topic.queue->close();
        return;
    }
    // Set before the wakeup message is sent. In the other order the thread could read the empty
    // Buffer, still see false, and go back to waiting.
    topic.control->stopping = true;
    try {
        // The message only has to end a blocking get. If the queue already holds messages, the
        // thread returns from get anyway and then sees the flag.
        topic.queue->trySend(std::make_shared<Buffer>());
    } catch (const MessageQueue::QueueException&) {
        // Already closed by the pipeline; the reader has ended.
    }
}

void RemoteConnectionImpl::finishTopic(TopicData& topic) {
    // Must follow stopTopic, since the thread may be blocked on its queue and the join would then
    // not return.
    if (topic.thread && topic.thread->joinable()) topic.thread->join();
    if (!topic.fedByOutput || !topic.queue) return;
    // The limit goes to zero before the queue is emptied: the node is still sending, and a message
    // arriving between the two steps in the other order could stay in the queue.
    topic.queue->setMaxSize(0);
    try {
        topic.queue->tryGetAll();
    } catch (const MessageQueue::QueueException&) {
    }
}

bool RemoteConnectionImpl::removeTopic(const std::string& topicName) {
    TopicData topic;
    {
        std::lock_guard<std::mutex> lock(topicsMutex);
        const auto found = topics.find(topicName);
        if (found == topics.end()) {
            logger::error("Topic named {} not found", topicName);
            return false;
        }
        // The thread still needs its entry to record its channel id: take only what ends it.
        topic.queue = found->second.queue;
        topic.fedByOutput = found->second.fedByOutput;
        topic.control = found->second.control;
        // Moving the thread out leaves an empty pointer in the entry, so another removeTopic call
        // for the same name has nothing to join.
        topic.thread = std::move(found->second.thread);
    }
    // Runs without topicsMutex: publishLoop may be about to lock it to record its channel id, and
    // joining the thread under the lock would deadlock.
    stopTopic(topic);
    finishTopic(topic);
    std::uint32_t channelId = 0;
    {
        std::lock_guard<std::mutex> lock(topicsMutex);
        if (const auto found = topics.find(topicName); found != topics.end()) {
            // Read only after the join, because the thread may have advertised its channel while
            // it was being stopped. Until the erase the name stays taken, so addPublishThread
            // refuses a new topic under it.
            channelId = found->second.channelId;
            topics.erase(found);
        }
    }
    // The publish thread has ended by now, so it sends nothing more on this channel.
    server->unadvertiseChannels({channelId});
    return true;
}

}  // namespace tavk
