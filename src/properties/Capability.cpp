/*
 * Defines the defaulted Capability destructor outside its class.
 */
#include "tavk/capabilities/ImgFrameCapability.hpp"

namespace tavk {

Capability::~Capability() = default;

}  // namespace tavk
