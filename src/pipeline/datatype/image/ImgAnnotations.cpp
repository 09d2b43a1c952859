#include "tavk/pipeline/datatype/ImgAnnotations.hpp"

#include "tavk/serialization/DatatypeDecoder.hpp"
#include "tavk/serialization/Wire.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(ImgAnnotations)

ImgAnnotations::~ImgAnnotations() = default;

void ImgAnnotations::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    datatype = DatatypeEnum::ImgAnnotations;
    metadata.clear();
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, metadata);
}

}  // namespace tavk
