/*
 * Supplies the shared machinery that turns one message class and its generated protobuf class into
 * a full ProtoSerializable implementation. Reading goes from bytes through protoParse to
 * setProtoMessage, with the payload included; writing goes through getProtoMessage to a
 * serializer. The schema is built by buildSchemaOf and kept in a static per class, so later
 * requests return a copy of the first result. In the payload variant getProtoMessage is always
 * asked for metadata only, since the payload is handed to the serializer separately as a span. The
 * macros open their namespaces themselves and must therefore be used at global scope.
 */
#pragma once

// What every protobuf-serializable class defines in the same way: the kind check, the parse
// step, the cached schema pair and the three operations of the interface. Each message's own
// conversion file ends with TAVK_DEFINE_PROTO_SERIALIZABLE.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "proto/ProtoConversions.hpp"
#include "proto/ProtoDescriptors.hpp"
#include "tavk/utility/ProtoSchema.hpp"

namespace tavk::utility::detail {

// The check is made on the object's real type at run time. A null pointer takes the same path as a
// wrong type, because dynamic_cast of null yields null, so both end in the same exception. The
// reference returned points into the caller's message and is valid only as long as that message
// lives.
template <class Proto>
const Proto& protoCast(const google::protobuf::Message* message, const char* kind) {
    // The pointer form is used because it reports a mismatch as null; the reference form would
    // throw std::bad_cast, without the kind's name in the text.
    const auto* typed = dynamic_cast<const Proto*>(message);
    if (typed == nullptr) throw std::runtime_error(std::string("Failed to cast protobuf message to ") + kind);
    return *typed;
}

// Parses into a protobuf object of the caller's, not into the message itself, so a failure here
// leaves the message as it was. `kind` serves only the error text.
template <class Proto>
void protoParse(Proto& proto, const std::vector<std::uint8_t>& bytes, const char* kind) {
    // The size is tested first because ParseFromArray takes an int: beyond INT_MAX the cast would
    // no longer give the true length. The short-circuit keeps such a buffer from reaching the
    // parser.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX) ||
        !proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        throw std::runtime_error(std::string("Failed to parse ") + kind + " protobuf");
}

// Pairs the full type name with the serialized descriptor files that describe it. The name is the
// same string schemaNameToDatatype compares against, so a schema made here can be mapped back to
// its datatype.
template <class Proto>
ProtoSerializable::SchemaPair buildSchemaOf() {
    // Has to come before GetDescriptor, which would otherwise be the call that triggers the lazy
    // build on this thread.
    buildProtoDescriptorsOnce();
    // An empty instance is enough, since the descriptor belongs to the type and not to the
    // contents. It stays valid after the instance is gone.
    Proto prototype;
    const google::protobuf::Descriptor* descriptor = prototype.GetDescriptor();
    if (descriptor == nullptr) throw std::runtime_error("Failed to get protobuf descriptor");
    return {descriptor->full_name(), serializeFileDescriptorSet(descriptor)};
}

}  // namespace tavk::utility::detail

// Everything of a kind but its serializeProto.
#define TAVK_DEFINE_PROTO_KIND(Class, ProtoClass)                                          \
    namespace tavk::utility {                                                              \
    template <>                                                                            \
    ProtoSerializable::SchemaPair buildProtoSchema<Class>() {                              \
        return detail::buildSchemaOf<ProtoClass>();                                        \
    }                                                                                      \
    template <>                                                                            \
    ProtoSerializable::SchemaPair getProtoSchema<Class>() {                                \
        static const ProtoSerializable::SchemaPair pair = buildProtoSchema<Class>();       \
        return pair;                                                                       \
    }                                                                                      \
    void deserializeProtoMessage(Class& message, const std::vector<std::uint8_t>& bytes) { \
        ProtoClass proto;                                                                  \
        detail::protoParse(proto, bytes, #Class);                                          \
        setProtoMessage<Class>(message, &proto, false);                                    \
    }                                                                                      \
    }                                                                                      \
    namespace tavk {                                                                       \
    void Class::deserializeProto(const std::vector<std::uint8_t>& bytes) {                 \
        utility::deserializeProtoMessage(*this, bytes);                                    \
    }                                                                                      \
    ProtoSerializable::SchemaPair Class::serializeSchema() const {                         \
        return utility::getProtoSchema<Class>();                                           \
    }                                                                                      \
    }

// `metadataExpr` is what serializeProto passes on: `metadataOnly`, or `false` for the kinds
// whose protobuf form has no payload.
#define TAVK_DEFINE_PROTO_SERIALIZABLE(Class, ProtoClass, metadataExpr)                      \
    TAVK_DEFINE_PROTO_KIND(Class, ProtoClass)                                                \
    namespace tavk {                                                                         \
    std::vector<std::uint8_t> Class::serializeProto(bool metadataOnly) const {               \
        return utility::serializeProto(utility::getProtoMessage<Class>(this, metadataExpr)); \
    }                                                                                        \
    }

// For the kinds whose payload (getData) is the bytes field `fieldNumber`: the same encoding,
// with the payload copied once, straight into the output.
#define TAVK_DEFINE_PROTO_SERIALIZABLE_WITH_PAYLOAD(Class, ProtoClass, fieldNumber)                            \
    TAVK_DEFINE_PROTO_KIND(Class, ProtoClass)                                                                  \
    namespace tavk {                                                                                           \
    std::vector<std::uint8_t> Class::serializeProto(bool metadataOnly) const {                                 \
        return utility::serializeProtoWithPayload(utility::getProtoMessage<Class>(this, true), fieldNumber,    \
                                                  metadataOnly ? std::span<const std::uint8_t>{} : getData()); \
    }                                                                                                          \
    }
