#include "tavk/pipeline/node/internal/ZiprailHostBridge.hpp"

#include <chrono>

namespace tavk::node::internal {

ZiprailHostBridge::~ZiprailHostBridge() = default;

void ZiprailHostBridge::setConnection(std::shared_ptr<ZiprailConnection> newConnectionValue) {
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        connection = std::move(newConnectionValue);
        newConnection = true;
        disconnected = false;
    }
    connectionChanged.notify_all();
}

void ZiprailHostBridge::disconnect() {
    {
        std::lock_guard<std::mutex> lock(connectionMutex);
        disconnected = true;
    }
    connectionChanged.notify_all();
}

std::shared_ptr<ZiprailConnection> ZiprailHostBridge::getConnection() const {
    std::lock_guard<std::mutex> lock(connectionMutex);
    return connection;
}

bool ZiprailHostBridge::isDisconnected() const {
    std::lock_guard<std::mutex> lock(connectionMutex);
    return disconnected;
}

namespace {

// Until the stream loops are in place a bridge idles until it is stopped or disconnected.
void idleUntilStopped(ThreadedNode& node, std::mutex& mutex, std::condition_variable& changed, const bool& disconnected) {
    std::unique_lock<std::mutex> lock(mutex);
    while (node.isRunning() && !disconnected) changed.wait_for(lock, std::chrono::milliseconds(50));
}

}  // namespace

void ZiprailInHost::run() {
    idleUntilStopped(*this, connectionMutex, connectionChanged, disconnected);
}

void ZiprailOutHost::run() {
    idleUntilStopped(*this, connectionMutex, connectionChanged, disconnected);
}

}  // namespace tavk::node::internal
