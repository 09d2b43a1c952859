// The asset storage of a pipeline, streamed on its own stream while the device reads it
// through "readAssetStorageFromZiprail".
#include <algorithm>

#include "device/session/DeviceBaseImpl.hpp"
#include "tavk/utility/Logging.hpp"

namespace tavk {
namespace {

constexpr std::size_t kPieceSize = 0x500000;

// Writes the blob in pieces of at most 5 MiB; an empty blob is one empty write.
void writeBlob(const std::shared_ptr<ZiprailConnection>& connection, const std::string& streamName,
               const std::vector<std::uint8_t>& blob, std::atomic<bool>& opened) {
    ZiprailStream stream(connection, streamName, kPieceSize);
    opened = true;
    static const std::uint8_t nothing = 0;  // the link takes no null buffer, even for 0 bytes
    const std::uint8_t* bytes = blob.empty() ? &nothing : blob.data();
    std::size_t offset = 0;
    do {
        const std::size_t piece = std::min(blob.size() - offset, kPieceSize);
        stream.write(bytes + offset, piece);
        offset += piece;
    } while (offset < blob.size());
}

}  // namespace

void DeviceBase::Impl::transferAssetStorage(const std::string& streamName, const std::vector<std::uint8_t>& blob) {
    std::exception_ptr writerError;
    std::atomic<bool> writerDone{false};
    std::atomic<bool> streamOpened{false};
    const auto link = currentConnection();
    std::thread writer([&] {
        try {
            writeBlob(link, streamName, blob, streamOpened);
        } catch (const std::exception& e) {
            Logging::getInstance().logger.debug("Asset storage write failed: {}", e.what());
            writerError = std::current_exception();
        } catch (...) {
            writerError = std::current_exception();
        }
        writerDone = true;
        // The device waits for bytes that will not come, and the call waits for the device
        // without a time-out: ending the link ends that call.
        if (writerError && link) link->close();
    });
    sessionLogger->debug("Transfering assets of size {} with no timeout.", blob.size());
    std::exception_ptr callError;
    bool endedForCall = false;
    try {
        rpcCallCheckedVoid(std::chrono::milliseconds(0), "readAssetStorageFromZiprail", streamName,
                           static_cast<std::uint64_t>(blob.size()));
    } catch (...) {
        callError = std::current_exception();
        // A writer still blocked on a device that stopped reading would never return.
        if (!writerDone && link) {
            endedForCall = true;
            link->close();
        }
    }
    writer.join();
    // The first failure is the one to report: a writer ended by the call's failure is not it.
    // A write that fails on an open stream while the call sees the link gone failed because
    // the link went: the call's error says so.
    bool linkLost = false;
    if (callError && streamOpened) {
        try {
            std::rethrow_exception(callError);
        } catch (const std::system_error& e) {
            linkLost = e.code() == std::errc::io_error;
        } catch (...) {
        }
    }
    if (writerError && !endedForCall && !linkLost) std::rethrow_exception(writerError);
    if (callError) std::rethrow_exception(callError);
}

}  // namespace tavk
