/*
 * A new message owns an empty VectorMemory; the base serialize reports only its type.
 */
#include "tavk/pipeline/datatype/ADatatype.hpp"

namespace tavk {

ADatatype::ADatatype() : data(std::make_shared<VectorMemory>()) {}

ADatatype::~ADatatype() = default;

void ADatatype::serialize(std::vector<std::uint8_t>&, DatatypeEnum& datatype) const {
    datatype = getDatatype();
}

}  // namespace tavk
