#pragma once

#include "utility/InternalApi.hpp"
// Ends a link that a device call still holds after a while: a call's write waits for the device
// without a time-out (the link takes none), so on a hung device only the link's end lets it go.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tavk {
class ZiprailConnection;
}

namespace tavk::session {

/// While one lives, `link` is closed once `within` has passed. Destroying it first leaves the
/// link as it is.
class TAVK_INTERNAL_API LinkCutOff {
public:
    LinkCutOff(std::shared_ptr<ZiprailConnection> link, std::chrono::milliseconds within);
    ~LinkCutOff();
    LinkCutOff(const LinkCutOff&) = delete;
    LinkCutOff& operator=(const LinkCutOff&) = delete;

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread timer;
};

}  // namespace tavk::session
