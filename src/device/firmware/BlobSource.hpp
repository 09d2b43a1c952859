#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/device/OpenVINO.hpp"

namespace tavk {

/// A blob from the bytes of `source` (such as "model file /m/net.blob"). A blob that does not
/// parse fails with the reader's own message and exception class, plus a line naming the source,
/// its size and the platforms a blob is a model for, so a model meant for another platform is
/// recognised as such.
OpenVINO::Blob blobFromSource(std::vector<std::uint8_t> bytes, const std::string& source);

}  // namespace tavk
