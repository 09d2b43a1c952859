/*
 * Checks an event against fixed limits on its name, tags, extras and associated files. The checks
 * run in that order and stop at the first breach, which is logged and returned as false, so one
 * call reports one problem. The event itself is not changed.
 */
#include "cloud/events/EventsManagerImpl.hpp"

namespace tavk::utility::events {
namespace {

// Limits are inclusive: a name of 56 passes and one of 57 fails. Lengths are in bytes, not
// characters, so 56 bytes hold only 28 letters that take two bytes each in UTF-8.
constexpr std::size_t MAX_NAME = 56;
constexpr int MAX_TAGS = 20;
constexpr std::size_t MAX_TAG = 56;
constexpr std::size_t MAX_EXTRAS = 25;
constexpr std::size_t MAX_KEY = 40;
constexpr std::size_t MAX_VALUE = 100;
constexpr int MAX_ASSOCIATE_FILES = 20;

}  // namespace

bool validateEvent(const proto::event::Event& event) {
    auto& log = Logging::getInstance().logger;
    if (event.name().empty()) {
        log.error("Invalid event name: empty string");
        return false;
    }
    if (event.name().size() > MAX_NAME) {
        log.error("Invalid event name: length {} exceeds {}", event.name().size(), MAX_NAME);
        return false;
    }
    if (event.tags_size() > MAX_TAGS) {
        log.error("Invalid event tags: number of tags {} exceeds {}", event.tags_size(), MAX_TAGS);
        return false;
    }
    for (int i = 0; i < event.tags_size(); ++i) {
        const auto& tag = event.tags(i);
        if (tag.empty()) {
            log.error("Invalid event tags: tag[{}] empty string", i);
            return false;
        }
        if (tag.size() > MAX_TAG) {
            log.error("Invalid event tags: tag[{}] length {} exceeds {}", i, tag.size(), MAX_TAG);
            return false;
        }
    }
    // The protobuf count is a signed int and the limit a size_t; the cast keeps the comparison
    // signed.
    if (event.extras_size() > static_cast<int>(MAX_EXTRAS)) {
        log.error("Invalid event extras: number of extras {} exceeds {}", event.extras_size(), MAX_EXTRAS);
        return false;
    }
    // Protobuf maps have no defined iteration order, so the logged index is the position in this
    // loop, not the order in which extras were added.
    int index = 0;
    for (const auto& [key, value] : event.extras()) {
        if (key.empty()) {
            log.error("Invalid event extras: extra[{}] key empty string", index);
            return false;
        }
        if (key.size() > MAX_KEY) {
            log.error("Invalid event extras: extra[{}] key length {} exceeds {}", index, key.size(), MAX_KEY);
            return false;
        }
        // Only the upper bound is checked: an empty value is allowed, unlike an empty key.
        if (value.size() > MAX_VALUE) {
            log.error("Invalid event extras: extra[{}] value length {} exceeds {}", index, value.size(), MAX_VALUE);
            return false;
        }
        ++index;
    }
    // Only the number of entries is checked here, not what they contain.
    if (event.associate_files_size() > MAX_ASSOCIATE_FILES) {
        log.error("Invalid associate files: number of associate files {} exceeds {}", event.associate_files_size(),
                  MAX_ASSOCIATE_FILES);
        return false;
    }
    return true;
}

}  // namespace tavk::utility::events
