#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavk/device/BoardConfig.hpp"

namespace tavk::emulator {

/// Checks the boot block at the front of an image (preamble, load command, word count, kind tag,
/// djb2 checksum) and decodes the board configuration in it; the refusal reason, empty when good.
std::string decodeBootBlock(std::span<const std::uint8_t> image, std::optional<BoardConfig>* board);

}  // namespace tavk::emulator
