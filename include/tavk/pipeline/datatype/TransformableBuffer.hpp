#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>
#include <string>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/Transformable.hpp"

namespace tavk {

/// A Buffer with an optional image transformation, for messages defined by applications on the
/// host. Such messages never come from a device.
class TAVK_API TransformableBuffer : public Buffer, public Transformable {
public:
    ~TransformableBuffer() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::TransformableBuffer; }
    /// Application subclasses override this; the base throws std::runtime_error.
    virtual std::shared_ptr<TransformableBuffer> transformTo(const ImgTransformation& target) const;

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(TransformableBuffer, sequenceNum, ts, tsDevice, tsSystem, Transformable::transformation)

protected:
    void transformToInternal(const ImgTransformation&) override {}
};

}  // namespace tavk
