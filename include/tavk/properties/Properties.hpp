#pragma once

#include "tavk/utility/Export.hpp"
// Base of every node properties record.
//
// A record derives from PropertiesSerializable<Properties, Record>, holds only its settings and
// declares one member list (TAVK_MEMBER_LIST) that drives its libnop, JSON and MessagePack forms.
// The codecs are instantiated once per record in src/properties/, so this header stays light.

#include <cstdint>
#include <memory>
#include <vector>

#include "tavk/serialization/MemberList.hpp"
#include "tavk/serialization/SerializationType.hpp"

namespace tavk {

/// Abstract properties record of a node.
struct TAVK_API Properties {
    /// Writes the record in `type` form: libnop appends to `data`, the JSON forms replace it.
    /// Throws std::invalid_argument "Unknown serialization type" for any other type.
    virtual void serialize(std::vector<std::uint8_t>& data, SerializationType type) const = 0;
    /// An independent deep copy of the record.
    virtual std::unique_ptr<Properties> clone() const = 0;
    virtual ~Properties();
};

/// Implements serialize and clone for `Derived` over its member list.
template <class Base, class Derived>
struct PropertiesSerializable : Base {
    /// See Properties::serialize.
    void serialize(std::vector<std::uint8_t>& data, SerializationType type) const override;
    /// A copy of the Derived record.
    std::unique_ptr<Properties> clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
};

}  // namespace tavk
