#pragma once

#include <cstdint>
#include <string_view>

namespace tavk::rpc {

/// The 64-bit id that names a device call on the wire: h = 1125899906842597, then
/// h = h * 31 + b for each byte b of the name taken as a signed 8-bit value (wrapping).
constexpr std::uint64_t functionId(std::string_view name) {
    std::uint64_t h = 1125899906842597ULL;
    for (char c : name) h = h * 31 + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(c)));
    return h;
}

static_assert(functionId("setLogLevel") == 0x8D4F73891DCAA01DULL);
static_assert(functionId("getMxId") == 0xB37BFF6906C30517ULL);

}  // namespace tavk::rpc
