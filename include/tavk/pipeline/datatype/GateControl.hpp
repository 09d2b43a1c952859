#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Command for a gate node: open or closed, how many messages to pass (-1: all) and at what
/// rate (-1 or 0: unpaced). Only these three members travel.
class GateControl : public Buffer {
public:
    bool open = true;
    std::int32_t numMessages = -1;
    std::int32_t fps = -1;

    GateControl() = default;
    ~GateControl() override;

    /// A new open command with the given limits.
    static std::shared_ptr<GateControl> openGate(std::int32_t numMessages = -1, std::int32_t fps = -1);
    /// A close command.
    static std::shared_ptr<GateControl> closeGate();

    /// Writes the three members and the answer of getDatatype.
    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::GateControl; }
    std::string str() const;

    TAVK_MEMBER_LIST(GateControl, open, numMessages, fps)
};

}  // namespace tavk
