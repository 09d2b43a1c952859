#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tavk/serialization/SerializationType.hpp"

namespace tavk {

/// Abstract base of the properties record that describes a device node to its device.
class Properties {
public:
    virtual void serialize(std::vector<std::uint8_t>& data, SerializationType type) const = 0;
    virtual std::unique_ptr<Properties> clone() const = 0;
    virtual ~Properties() = default;
};

}  // namespace tavk
