/*
 * Provides the base behaviour of messages that can be mapped to another image transformation:
 * serialization works as it is, while transformTo() throws until a derived class overrides it.
 */
#include "tavk/pipeline/datatype/TransformableBuffer.hpp"

#include <stdexcept>

#include "tavk/serialization/Wire.hpp"

namespace tavk {

Transformable::~Transformable() = default;

TransformableBuffer::~TransformableBuffer() = default;

void TransformableBuffer::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    // The caller's vector is emptied before writing, so its old contents are gone even if
    // serialization throws.
    metadata.clear();
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, metadata);
    datatype = getDatatype();
}

std::shared_ptr<TransformableBuffer> TransformableBuffer::transformTo(const ImgTransformation&) const {
    throw std::runtime_error(
        "TransformableBuffer::transformTo() is not implemented for this message. Python subclasses of "
        "tavk.TransformableBuffer must "
        "override transformTo(target) and return a transformed instance.");
}

}  // namespace tavk
