#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Opens or closes a gate node and limits what passes (-1: no limit). Only these travel.
class TAVK_API GateControl : public Buffer {
public:
    bool open = true;               ///< true opens the gate, false closes it
    std::int32_t numMessages = -1;  ///< messages to pass, then the gate closes; negative: no limit
    std::int32_t fps = -1;          ///< highest rate of passed messages, per second; below 1: no limit

    GateControl() = default;
    ~GateControl() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::GateControl; }

    /// An open command passing `numMessages` messages at `fps`.
    static std::shared_ptr<GateControl> openGate(std::int32_t numMessages = -1, std::int32_t fps = -1);
    /// A close command.
    static std::shared_ptr<GateControl> closeGate();

    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(GateControl, open, numMessages, fps)
};

}  // namespace tavk
