/*
 * Defines the defaulted destructor of the Properties base class.
 */
#include "tavk/properties/Properties.hpp"

namespace tavk {

Properties::~Properties() = default;

}  // namespace tavk
