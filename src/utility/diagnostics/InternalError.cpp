/*
 * Turns a failed internal check into an exception whose text carries the build constants and the
 * caller's file and line, so a report identifies the build.
 */
#include "utility/diagnostics/InternalError.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "tavk/build/resources.hpp"
#include "tavk/build/version.hpp"

namespace tavk {

void reportInternalError(const char* file, int line) {
    throw std::runtime_error(fmt::format(
        "Internal error occurred. Please report. commit: {} | dev_v: {} | boot_v: {} | qrnc3_v: {} | file: {}:{}",
        build::COMMIT, build::DEVICE_FW_COMMIT, build::BOOTLOADER_VERSION, build::DEVICE_QRNC3_FW_VERSION, file, line));
}

}  // namespace tavk
