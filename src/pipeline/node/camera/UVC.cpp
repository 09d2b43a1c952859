/*
 * Defines the UVC node's defaulted destructor and adds no other behaviour.
 */
#include "tavk/pipeline/node/UVC.hpp"

namespace tavk::node {

UVC::~UVC() = default;

}  // namespace tavk::node
