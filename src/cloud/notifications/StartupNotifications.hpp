#pragma once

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
nlohmann::json getStartupNotifications(const std::string& url, const std::atomic<bool>* cancel);

/// The notices whose five filters match the device, in document order.
std::vector<std::string> collectMessages(const nlohmann::json& document,
                                         std::string libraryVersion,
                                         Platform platform,
                                         ZiprailProtocol_t protocol,
                                         std::string osVersion,
                                         std::string deviceSku);

/// Fetches, selects and prints the notices (TARVIK_STARTUP_NOTIFICATIONS_URL names the document).
void printStartupNotifications(std::string libraryVersion,
                               Platform platform,
                               ZiprailProtocol_t protocol,
                               std::string osVersion,
                               std::string deviceSku,
                               const std::atomic<bool>* cancel);

/// A notice as it may reach a terminal: control characters other than line feeds dropped.
std::string printableNotice(const std::string& text);

}  // namespace tavk::utility
