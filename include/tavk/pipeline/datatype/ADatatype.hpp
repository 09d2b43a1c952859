#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include "tavk/pipeline/datatype/DatatypeEnum.hpp"
#include "tavk/pipeline/datatype/Memory.hpp"

namespace tavk {

/// Root of every message: holds the payload memory and describes itself on the wire.
class TAVK_API ADatatype {
public:
    /// The payload; shared by copies of the message and by messages parsed from one packet.
    std::shared_ptr<Memory> data;

    /// A message with an empty payload.
    ADatatype();
    /// Shares the payload with `other`.
    ADatatype(const ADatatype&) = default;
    /// Shares `other`'s payload from now on.
    ADatatype& operator=(const ADatatype&) = default;
    virtual ~ADatatype();

    /// Writes the message's metadata (its member list in wire form) and its datatype tag. The
    /// root writes no metadata (the vector keeps what it held) and reports getDatatype().
    virtual void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const;
    /// The message's kind, the tag it carries on the wire; links accept messages by it.
    virtual DatatypeEnum getDatatype() const { return DatatypeEnum::ADatatype; }
};

}  // namespace tavk
