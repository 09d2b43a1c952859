// Starts the library and prints its version and the configuration it read from the environment.
#include <filesystem>
#include <iostream>
#include <string>

#include "tavk/build/version.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Initialization.hpp"
#include "tavk/utility/Logging.hpp"

int main() {
    using tavk::utility::getEnvAs;
    tavk::initialize();
    auto& logging = tavk::Logging::getInstance();
    std::cout << "tarvik-core " << tavk::build::VERSION << " (commit " << tavk::build::COMMIT << ")\n";
    std::cout << "log level: " << spdlog::level::to_string_view(logging.logger.level()).data() << "\n";
    std::cout << "device binary override: '" << getEnvAs<std::filesystem::path>("TARVIK_DEVICE_BINARY", {}).string() << "'\n";
    std::cout << "bootloader binary overrides: usb '"
              << getEnvAs<std::filesystem::path>("TARVIK_BOOTLOADER_BINARY_USB", {}).string() << "', eth '"
              << getEnvAs<std::filesystem::path>("TARVIK_BOOTLOADER_BINARY_ETH", {}).string() << "'\n";
    std::cout << "profiling: '" << getEnvAs<std::string>("TARVIK_PROFILING", "") << "'\n";
    return 0;
}
