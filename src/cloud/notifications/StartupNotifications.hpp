#pragma once

#include "utility/InternalApi.hpp"

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tavk/device/DevicePlatform.hpp"
#include "tavk/link/ZiprailPublicDefines.h"

// Short notices the maker publishes for library versions, platforms, links, device OS versions
// and products, printed on standard error when a device session starts.
namespace tavk::utility {

/// The notice document; an empty object on any failure or when cancelled. Never throws.
TAVK_INTERNAL_API nlohmann::json getStartupNotifications(const std::string& url, const std::atomic<bool>* cancel);

/// The notices whose five filters match the device, in document order.
TAVK_INTERNAL_API std::vector<std::string> collectMessages(const nlohmann::json& document,
                                         std::string libraryVersion,
                                         Platform platform,
                                         ZiprailProtocol_t protocol,
                                         std::string osVersion,
                                         std::string deviceSku);

/// Fetches, selects and prints the notices (TARVIK_STARTUP_NOTIFICATIONS_URL names the document).
TAVK_INTERNAL_API void printStartupNotifications(std::string libraryVersion,
                               Platform platform,
                               ZiprailProtocol_t protocol,
                               std::string osVersion,
                               std::string deviceSku,
                               const std::atomic<bool>* cancel);

/// A notice as it may reach a terminal: control characters other than line feeds dropped.
TAVK_INTERNAL_API std::string printableNotice(const std::string& text);

}  // namespace tavk::utility
