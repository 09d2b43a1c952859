#pragma once

#include "utility/InternalApi.hpp"

namespace tavk::utility {

/// Builds the descriptors of every message file of the library, once per process, on the
/// first caller's thread, and orders every caller after that build. protobuf builds
/// descriptors lazily into one pool shared by all generated files, on whichever thread asks
/// first; two first requests for different files set that pool up side by side, and how its
/// prebuilt fast paths hand the result over cannot be checked by ThreadSanitizer. Every path
/// of ours that reaches descriptors (schemas, reflection, copies through the base class)
/// comes here first, so the pool is built by one thread and reached by the others through a
/// static's guard in our own code.
TAVK_INTERNAL_API void buildProtoDescriptorsOnce();

}  // namespace tavk::utility
