#pragma once
// Shared definitions of the configuration messages whose wire form is exactly their member
// list: destructor, serialize and the decoder registration with the stream message parser.
//
//     namespace tavk {
//     TAVK_DEFINE_MESSAGE_SERIALIZATION(StereoDepthConfig)
//     }

#include <cstdint>
#include <vector>

#include "tavk/serialization/DatatypeDecoder.hpp"
#include "tavk/serialization/Wire.hpp"

#define TAVK_DEFINE_MESSAGE_SERIALIZATION(Class)                                                       \
    TAVK_REGISTER_DATATYPE_DECODER(Class)                                                              \
    Class::~Class() = default;                                                                         \
    void Class::serialize(std::vector<std::uint8_t>& metadata, ::tavk::DatatypeEnum& datatype) const { \
        metadata.clear();                                                                              \
        ::tavk::utility::serialize<::tavk::SerializationType::LIBNOP_BYTES>(*this, metadata);          \
        datatype = ::tavk::DatatypeEnum::Class;                                                        \
    }
