#include "device/session/LinkCutOff.hpp"

#include "tavk/device/ZiprailConnection.hpp"

namespace tavk::session {

LinkCutOff::LinkCutOff(std::shared_ptr<ZiprailConnection> link, std::chrono::milliseconds within) {
    if (!link) return;
    timer = std::thread([this, link = std::move(link), within] {
        std::unique_lock<std::mutex> lock(mutex);
        if (finished.wait_for(lock, within, [this] { return done; })) return;
        lock.unlock();
        link->close();
    });
}

LinkCutOff::~LinkCutOff() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finished.notify_all();
    if (timer.joinable()) timer.join();
}

}  // namespace tavk::session
