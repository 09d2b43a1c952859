// The asset storage a pipeline sends: the device reads the named stream until it has the
// announced size, keeping the packet sizes and the bytes' count for tests.
#include <thread>

#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/link/Ziprail.h"

namespace tavk::emulator {

using nlohmann::json;

void addAssetCalls(Firmware& fw) {
    fw.setHandler("readAssetStorageFromZiprail", [](const json& args, CallContext& c) {
        const auto name = args.at(0).get<std::string>();
        const auto size = args.at(1).get<std::uint64_t>();
        const streamId_t id = waitForHostStream(c.linkId, name, 10000);
        if (id == INVALID_STREAM_ID) return json::array({false, "asset stream " + name + " did not open"});
        json packets = json::array();
        std::uint64_t received = 0;
        do {
            streamPacketDesc_t* packet = nullptr;
            if (ZiprailReadDataWithTimeout(id, &packet, 10000) != ZIP_RAIL_SUCCESS) {
                return json::array({false, "asset stream " + name + " ended early"});
            }
            packets.push_back(packet->length);
            received += packet->length;
            ZiprailReleaseData(id);
        } while (received < size);
        c.firmware.setSetting("assetPackets", packets);
        return ok();
    });
}

}  // namespace tavk::emulator
