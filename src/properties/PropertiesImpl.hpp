#pragma once
// Definition of PropertiesSerializable::serialize; each record family's .cpp includes this and
// instantiates its records with TAVK_INSTANTIATE_PROPERTIES.

#include "tavk/properties/Properties.hpp"
#include "tavk/utility/Export.hpp"
#include "tavk/serialization/Serialize.hpp"

namespace tavk {

template <class Base, class Derived>
void PropertiesSerializable<Base, Derived>::serialize(std::vector<std::uint8_t>& data, SerializationType type) const {
    utility::serialize(static_cast<const Derived&>(*this), data, type);
}

}  // namespace tavk

// The record's serialize is exported: the records' vtables in programs name it.
#define TAVK_INSTANTIATE_PROPERTIES(Record)                                                        \
    template TAVK_API void ::tavk::PropertiesSerializable<::tavk::Properties, Record>::serialize( \
        std::vector<std::uint8_t>&, ::tavk::SerializationType) const;
