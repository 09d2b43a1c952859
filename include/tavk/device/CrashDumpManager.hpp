#pragma once

#include "tavk/utility/Export.hpp"

#include <memory>

#include "tavk/device/CrashDump.hpp"

namespace tavk {

class DeviceBase;

/// Collects the crash dump of one session's device and fills in the library's facts. Holds the
/// session without owning it; a moved-from manager has none.
class TAVK_API CrashDumpManager {
public:
    /// Throws std::invalid_argument "Device pointer cannot be null".
    explicit CrashDumpManager(DeviceBase* device);
    /// Takes over `other`'s session; `other` is left without one.
    CrashDumpManager(CrashDumpManager&& other) noexcept;
    /// Takes over `other`'s session; `other` is left without one.
    CrashDumpManager& operator=(CrashDumpManager&& other) noexcept;
    CrashDumpManager(const CrashDumpManager&) = delete;
    CrashDumpManager& operator=(const CrashDumpManager&) = delete;

    /// The device's crash dump, with the library's version and build facts filled in. Never null. On QRNC2
    /// `clearCrashDump` has the device delete its copy once read; QRNC4 dumps come from the session's gate; QRNC3
    /// throws "QRNC3 crash dumps are not supported!".
    std::unique_ptr<CrashDump> collectCrashDump(bool clearCrashDump);
    /// Whether the device holds a crash dump now (asked of the device).
    /// @throws std::logic_error "CrashDumpManager has no device" on a moved-from manager, as
    /// collectCrashDump does.
    bool hasCrashDump();

private:
    std::unique_ptr<CrashDump> collectDumpQRNC2(bool clearCrashDump);
    std::unique_ptr<CrashDump> collectDumpQRNC4();

    DeviceBase* device = nullptr;
};

}  // namespace tavk
