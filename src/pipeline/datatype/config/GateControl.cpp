/*
 * Builds gate messages through two factories, each call returning a new shared object: openGate
 * fills in the message count and rate, while closeGate leaves both at their defaults.
 */
#include "tavk/pipeline/datatype/GateControl.hpp"

#include "serialization/MessageForms.hpp"

namespace tavk {

TAVK_DEFINE_MESSAGE_SERIALIZATION(GateControl)
TAVK_DEFINE_STR(GateControl)

std::shared_ptr<GateControl> GateControl::openGate(std::int32_t numMessages, std::int32_t fps) {
    auto control = std::make_shared<GateControl>();
    control->open = true;
    control->numMessages = numMessages;
    control->fps = fps;
    return control;
}

std::shared_ptr<GateControl> GateControl::closeGate() {
    auto control = std::make_shared<GateControl>();
    control->open = false;
    return control;
}

}  // namespace tavk
