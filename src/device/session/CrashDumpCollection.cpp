// Crash dumps of a session: the public calls, the collector and the reboot wait.
#include "device/session/CrashDumpCollection.hpp"

#include <mutex>
#include <thread>

#include "device/crashdump/CrashDumpStore.hpp"
#include "device/session/CrashDumpSettings.hpp"
#include "device/session/DeviceBaseImpl.hpp"
#include "tavk/device/CrashDumpManager.hpp"
#include "tavk/device/CrashDumpQRNC2.hpp"
#include "tavk/device/CrashDumpQRNC4.hpp"
#include "tavk/device/DeviceGate.hpp"
#include "tavk/platform/Platform.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/utility/Environment.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {
namespace session {
namespace {

using namespace std::chrono;

// Being thread-local, a scope opened by a closing thread does not hold back the callbacks of a
// collection on another thread.
thread_local DeferredCrashDumpDeliveries* deferred = nullptr;

std::mutex gateCrashWaitsMutex;
GateCrashWaits gateWaits;

// Pause between searches for a rebooting device.
constexpr milliseconds kRebootSearchPause{100};

// A dump counts only when its type carries data: at least one crash report for QRNC2, a non-empty
// archive for QRNC4. Any other type gives false, so collectAndLogCrashDump neither saves nor
// delivers it.
bool hasPayload(const CrashDump& dump) {
    if (const auto* qrnc2 = dynamic_cast<const CrashDumpQRNC2*>(&dump)) {
        return !qrnc2->crashReportCollection.crashReports.empty();
    }
    if (const auto* qrnc4 = dynamic_cast<const CrashDumpQRNC4*>(&dump)) return !qrnc4->crashDumpArchive.empty();
    return false;
}

}  // namespace

// Scopes nest: each remembers the one it replaces and puts it back when it ends. With A open and B
// opened inside it, callbacks queue in B until B ends, then in A again. Scopes must therefore end
// in reverse order, on the thread that opened them.
DeferredCrashDumpDeliveries::DeferredCrashDumpDeliveries() : previous(deferred) {
    deferred = this;
}

DeferredCrashDumpDeliveries::~DeferredCrashDumpDeliveries() {
    deferred = previous;
}

// Hands the deliveries over without running them. The destructor does not run them either, so
// whatever is not taken before the scope ends is dropped.
std::vector<DeferredCrashDumpDeliveries::Delivery> DeferredCrashDumpDeliveries::take() {
    return std::move(queued);
}

DeferredCrashDumpDeliveries* DeferredCrashDumpDeliveries::current() {
    return deferred;
}

void DeferredCrashDumpDeliveries::add(Delivery delivery) {
    queued.push_back(std::move(delivery));
}

void collectAndLogCrashDump(DeviceBase& self, DeviceBase* source) {
    auto& s = self.getImpl();
    // The dump is read and cleared through target, while the flags, the callback and the pipeline
    // schema belong to self.
    DeviceBase& target = source != nullptr ? *source : self;
    auto& t = target.getImpl();
    if (!isCrashDumpCollectionEnabled()) {
        t.sessionLogger->debug("Crash dump collection disabled, skipping automatic crash dump retrieval");
        return;
    }
    // Read without clearing: the device keeps its copy until the dump is safe with us.
    const std::shared_ptr<CrashDump> dump = CrashDumpManager(&target).collectCrashDump(false);
    if (!hasPayload(*dump)) {
        s.sessionLogger->warn("Device crashed, but no crash dump payload could be extracted.");
        return;
    }
    // Set before saving and delivery, which can both throw: waitForGateAndCollectCrashDump uses
    // the flag to tell a failure after retrieval, which it does not retry, from a failed
    // retrieval, which it does.
    s.crashDumpRetrieved = true;

    if (utility::getEnvAs<std::string>("TARVIK_CRASHDUMP", "", Logging::getInstance().logger, false) == "0") {
        s.sessionLogger->warn(
            "Firmware crashed but TARVIK_CRASHDUMP is set to 0, the crash dump will not be saved nor uploaded to the "
            "Norvane servers.");
    } else {
        logCollection::logCrashDump(s.getLastPipelineSchema(), *dump, self.getDeviceInfo());
    }

    // Copied under the lock but called after its release, so a callback may itself register or
    // remove a callback without deadlocking on this mutex.
    std::function<void(std::shared_ptr<CrashDump>)> callback;
    {
        std::lock_guard<std::mutex> lock(s.crashDumpCallbackMutex);
        callback = s.crashDumpCallback;
    }
    auto clear = [&] {
        if (dump->getPlatform() != Platform::QRNC2) return;
        try {
            t.rpcCall("clearCrashDump");
        } catch (const std::exception& e) {
            // It stays on the device and is collected again next time: nothing is lost.
            s.sessionLogger->warn("Failed to clear the crash dump on the device: {}", e.what());
        }
    };
    if (auto* queue = DeferredCrashDumpDeliveries::current()) {
        // Inside close: the dump is saved, the link is about to go; the callback runs once the
        // close lock is released.
        clear();
        // The queued function holds its own copies of the callback and the shared dump, so it
        // stays valid after the callback is replaced or removed.
        if (callback) queue->add([callback, dump] { callback(dump); });
        return;
    }
    // A throwing callback must not prevent the clearing; its exception is held until clear() has
    // run and then reaches the caller.
    std::exception_ptr failure;
    if (callback) {
        try {
            callback(dump);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    clear();
    if (failure) std::rethrow_exception(failure);
}

GateCrashWaits gateCrashWaits() {
    std::lock_guard<std::mutex> lock(gateCrashWaitsMutex);
    return gateWaits;
}

void setGateCrashWaits(const GateCrashWaits& waits) {
    std::lock_guard<std::mutex> lock(gateCrashWaitsMutex);
    gateWaits = waits;
}

DeviceGate::SessionState waitForGateAndCollectCrashDump(DeviceBase& self) {
    auto& s = self.getImpl();
    const auto gate = s.gate.load();
    if (!gate) return DeviceGate::SessionState::NONE;
    // ERROR stands until the gate answers. A failed query does not end the function: if s.crashed
    // was already set elsewhere, collection still goes ahead.
    auto state = DeviceGate::SessionState::ERROR;
    try {
        gate->waitForSessionEnd();
        state = gate->getState();
        if (state == DeviceGate::SessionState::CRASHED || state == DeviceGate::SessionState::DESTROYED) s.crashed = true;
    } catch (const std::exception& e) {
        s.sessionLogger->debug("Failed to query gate state after session end: {}", e.what());
    }
    if (!s.crashed || s.crashDumpRetrieved || !isCrashDumpCollectionEnabled()) return state;

    const auto waits = gateCrashWaits();
    s.sessionLogger->warn("FW crashed - trying to get out the crash dump");
    std::this_thread::sleep_for(waits.settle);
    s.sessionLogger->warn(
        "Getting the crash dump out - this can take up to a minute, because it first needs to be compressed.");
    // The limit starts after the settle pause, which comes on top of it. With 13000 ms, a 1000 ms
    // retry pause and attempts that fail at once, tries start at 0, 1, and so on up to 12 s; the
    // wake-up at 13 s meets the deadline and ends the loop.
    const auto deadline = steady_clock::now() + milliseconds(getCrashdumpTimeout(self.getDeviceInfo().protocol));
    for (;;) {
        try {
            collectAndLogCrashDump(self, nullptr);
        } catch (const std::exception& e) {
            if (s.crashDumpRetrieved) {
                s.sessionLogger->warn("Crash dump was retrieved, but callback delivery or archive persistence failed: {}",
                                      e.what());
                return state;
            }
            s.sessionLogger->debug("Crash dump retrieval attempt failed: {}", e.what());
        }
        // An attempt that found no payload returns without throwing and leaves the flag unset, so
        // it is retried like a failed one. The setting is read again each round, so switching
        // collection off also ends the wait.
        if (s.crashDumpRetrieved || !isCrashDumpCollectionEnabled()) return state;
        // Checked before the pause to avoid a useless sleep, and after it so that no attempt
        // starts past the deadline. An attempt under way is not cut short.
        if (steady_clock::now() >= deadline) break;
        std::this_thread::sleep_until(steady_clock::now() + waits.retry);
        if (steady_clock::now() >= deadline) break;
    }
    s.sessionLogger->warn("Crash dump was not available before the collection timeout");
    return state;
}

// A TCP/IP device whose last name is not an IPv4 address matches neither branch below and is
// searched for by its id, with the protocol left at its default.
std::tuple<bool, DeviceInfo> findDeviceAgain(const DeviceInfo& last) {
    DeviceInfo wanted;
    wanted.deviceId = last.deviceId;
    wanted.state = ZIP_RAIL_ANY_STATE;
    if ((last.protocol == ZIP_RAIL_TCP_IP || last.protocol == ZIP_RAIL_ANY_PROTOCOL) && platform::isIPv4Address(last.name)) {
        // Asked at its address, so the search reaches no other host.
        wanted.name = last.name;
        wanted.protocol = ZIP_RAIL_TCP_IP;
    } else if (last.protocol != ZIP_RAIL_TCP_IP && last.protocol != ZIP_RAIL_ANY_PROTOCOL &&
               last.protocol != ZIP_RAIL_TCP_IP_OR_LOCAL_SHDMEM) {
        // A USB or PCIe device comes back on its own bus: no network search (and no broadcast).
        wanted.protocol = last.protocol;
    }
    deviceDesc_t found{};
    if (ZiprailConnection::findFirstSuitableDevice(wanted, found) != ZIP_RAIL_SUCCESS) return {false, DeviceInfo()};
    return {true, DeviceInfo(found)};
}

void waitForRebootAndCollectCrashDump(DeviceBase& self) {
    auto& s = self.getImpl();
    if (!isCrashDumpCollectionEnabled()) {
        s.sessionLogger->debug(
            "Crash dump collection disabled, skipping automatic reboot wait for crash dump retrieval");
        return;
    }
    const DeviceInfo last = self.getDeviceInfo();
    const milliseconds timeout{getCrashdumpTimeout(last.protocol)};
    const auto start = steady_clock::now();
    DeviceInfo rebooted;
    for (;;) {
        const auto [found, info] = findDeviceAgain(last);
        if (found && (info.state == ZIP_RAIL_UNBOOTED || info.state == ZIP_RAIL_BOOTLOADER)) {
            rebooted = info;
            break;
        }
        // A device found in any other state ends the wait at once; only one that is not found is
        // searched for again. With a limit of 10500 ms, searches repeat with 100 ms between them
        // until 10.5 s have passed.
        if (found || steady_clock::now() - start >= timeout) {
            s.sessionLogger->error("Device likely crashed but did not reboot in time to get the crash dump");
            return;
        }
        std::this_thread::sleep_for(kRebootSearchPause);
    }
    s.sessionLogger->trace("Found rebooting device in {}ns", duration_cast<nanoseconds>(steady_clock::now() - start).count());
    {
        // The rebooted device gets a session of its own, with this session's config and firmware
        // path. Should a step below throw, its destructor still closes it.
        DeviceBase dumpOnly(s.config, rebooted, s.firmwarePath, true);
        s.crashed = dumpOnly.hasCrashDump();
        if (s.crashed && !s.crashDumpRetrieved) {
            collectAndLogCrashDump(self, &dumpOnly);
        } else {
            s.sessionLogger->warn("Device crashed, but no crash dump could be extracted.");
        }
        dumpOnly.close();
    }
    if (!s.crashDumpRetrieved) {
        s.sessionLogger->error("Device likely crashed but did not reboot in time to get the crash dump");
    }
}

}  // namespace session

// ---- The session's public crash-dump calls ----

std::unique_ptr<CrashDump> DeviceBase::getCrashDump(bool clearCrashDump) {
    // The dump goes straight to the caller: this path runs no callback and leaves
    // crashDumpRetrieved as it was.
    return CrashDumpManager(this).collectCrashDump(clearCrashDump);
}

bool DeviceBase::hasCrashDump() {
    return pimpl->rpcCallChecked<bool>("hasCrashDump");
}

std::unique_ptr<CrashDump> DeviceBase::getState() {
    if (getPlatform() != Platform::QRNC2) throw std::runtime_error("getState is currently supported only on QRNC2");
    // A crash dump the device holds must survive this: it is only cleared when there is none.
    const bool heldDump = hasCrashDump();
    auto collected = CrashDumpManager(this).collectCrashDump(false);
    auto* dump = dynamic_cast<CrashDumpQRNC2*>(collected.get());
    if (dump == nullptr) throw std::runtime_error("Failed to retrieve QRNC2 state");
    const auto state = pimpl->rpcCall("getState").as<CrashDumpQRNC2::CrashReportCollection>();
    // The fresh state overwrites these three fields; the rest of the returned object comes from
    // the collection above.
    dump->crashReportCollection.crashReports = state.crashReports;
    dump->crashReportCollection.tarvikCommitHash = state.tarvikCommitHash;
    dump->crashReportCollection.deviceId = state.deviceId;
    if (heldDump) {
        pimpl->sessionLogger->debug("getState(): the device holds a crash dump, left there for collection");
        return collected;
    }
    try {
        pimpl->rpcCall("clearCrashDump");
    } catch (const std::exception& e) {
        pimpl->sessionLogger->warn("Failed to clear crash dump after getState(): {}", e.what());
    }
    return collected;
}

void DeviceBase::crashDevice() {
    if (utility::getEnvAs<std::string>("TARVIK_CRASH_DEVICE", "", Logging::getInstance().logger, true) != "1") {
        pimpl->sessionLogger->error("Crashing the device is disabled. Set TARVIK_CRASH_DEVICE=1 to enable.");
        return;
    }
    // The link can fail as the device goes down, which surfaces as std::system_error and is
    // expected. A refusal by the device is a plain std::runtime_error and passes through to the
    // caller.
    try {
        pimpl->rpcCallCheckedVoid("crashDevice");
    } catch (const std::system_error& e) {
        pimpl->sessionLogger->debug("Crash device threw an exception: {} (expected)", e.what());
    }
}

void DeviceBase::registerCrashdumpCallback(std::function<void(std::shared_ptr<CrashDump>)> callback) {
    if (!isCrashDumpCollectionEnabled()) {
        throw std::runtime_error(
            "Automatic crash dump collection is disabled. Enable it by setting TARVIK_CRASHDUMP to a "
            "directory/default value and TARVIK_CRASHDUMP_TIMEOUT to a non-zero value.");
    }
    std::lock_guard<std::mutex> lock(pimpl->crashDumpCallbackMutex);
    pimpl->crashDumpCallback = std::move(callback);
}

// A collection that has already copied or queued the callback can still call it after this
// returns.
void DeviceBase::removeCrashdumpCallback() {
    std::lock_guard<std::mutex> lock(pimpl->crashDumpCallbackMutex);
    pimpl->crashDumpCallback = nullptr;
}

}  // namespace tavk
