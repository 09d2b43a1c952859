#pragma once
// Recorded protobuf messages back into messages of the data model, for the replay nodes.

#include <memory>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/DatatypeEnum.hpp"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace tavk::utility {
class BytePlayer;
}  // namespace tavk::utility

namespace tavk::node {

/// The next recorded message as the generated class of `datatype`; empty at the end. Throws
/// std::runtime_error "Cannot replay message type: N" for a kind without a protobuf form.
std::shared_ptr<google::protobuf::Message> getProtoMessage(utility::BytePlayer& player, DatatypeEnum datatype);

/// A new message of `datatype`'s class filled from `proto`, payload included.
std::shared_ptr<Buffer> getMessage(const std::shared_ptr<google::protobuf::Message>& proto, DatatypeEnum datatype);

}  // namespace tavk::node
