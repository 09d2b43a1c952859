// The text of a ZiprailError_t, for the library's own log lines as for its callers.
#include "link/ZiprailErrorText.hpp"

#include <cstdint>

// Turns an error value into a constant string by indexing a static table, so the caller never
// frees the result.
const char* ziprailErrorText(int value) {
    // Order matters: a name's position is its numeric value, so value 6 gives "ZIP_RAIL_TIMEOUT".
    // A new name also needs the bound below raised.
    static const char* const names[] = {"ZIP_RAIL_SUCCESS",
                                        "ZIP_RAIL_ALREADY_OPEN",
                                        "ZIP_RAIL_COMMUNICATION_NOT_OPEN",
                                        "ZIP_RAIL_COMMUNICATION_FAIL",
                                        "ZIP_RAIL_COMMUNICATION_UNKNOWN_ERROR",
                                        "ZIP_RAIL_DEVICE_NOT_FOUND",
                                        "ZIP_RAIL_TIMEOUT",
                                        "ZIP_RAIL_ERROR",
                                        "ZIP_RAIL_OUT_OF_MEMORY",
                                        "ZIP_RAIL_INSUFFICIENT_PERMISSIONS",
                                        "ZIP_RAIL_DEVICE_ALREADY_IN_USE",
                                        "ZIP_RAIL_NOT_IMPLEMENTED",
                                        "ZIP_RAIL_INIT_USB_ERROR",
                                        "ZIP_RAIL_INIT_TCP_IP_ERROR",
                                        "ZIP_RAIL_INIT_LOCAL_SHDMEM_ERROR",
                                        "ZIP_RAIL_INIT_TCP_IP_OR_LOCAL_SHDMEM_ERROR",
                                        "ZIP_RAIL_INIT_PCIE_ERROR"};
    // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295, which fails v
    // < 17 just as 17 does.
    const auto v = static_cast<uint32_t>(value);
    return v < 17 ? names[v] : "INVALID_ENUM_VALUE";
}
