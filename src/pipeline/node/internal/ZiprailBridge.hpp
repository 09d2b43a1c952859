#pragma once

#include "utility/InternalApi.hpp"

#include <memory>

namespace tavk::node::internal {

class ZiprailIn;
class ZiprailOut;
class ZiprailInHost;
class ZiprailOutHost;

/// A bridged device output: the device node that writes the stream and the host node that
/// reads it.
class TAVK_INTERNAL_API ZiprailOutBridge {
public:
    std::shared_ptr<ZiprailOut> ziprailOut;
    std::shared_ptr<ZiprailInHost> ziprailInHost;
};

/// A bridged device input: the host node that writes the stream and the device node that
/// emits what arrives.
class TAVK_INTERNAL_API ZiprailInBridge {
public:
    std::shared_ptr<ZiprailOutHost> ziprailOutHost;
    std::shared_ptr<ZiprailIn> ziprailIn;
};

}  // namespace tavk::node::internal
