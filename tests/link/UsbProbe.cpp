// Runs one USB transport scenario per process, for settings the transport reads once at load.
//   usb_probe chunk   prints "CHUNK <bytes>", the read chunk size
//   usb_probe nomem   four links whose devices refuse reads above 1 MiB, then one that refuses 1 MiB
//   usb_probe libusb  lists the USB devices the libusb backend finds ("DEVICE name state status")
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/usb/ZiprailUsb.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/FakeUsbBus.hpp"
#include "tavk/link/Ziprail.h"

using namespace tavk::emulator;

namespace {

struct Pair {
    std::unique_ptr<EmulatedDevice> device;
    int hostLink = -1;
    int deviceLink = -1;
};

bool open(FakeUsbBus& bus, Pair& pair, const std::string& path, int noMemAbove) {
    pair.device = std::make_unique<EmulatedDevice>();
    UsbFaults faults;
    faults.readNoMemAbove = noMemAbove;
    bus.addPipeDevice(path, 0x03E7, 0xF63B, *pair.device, "P" + path, faults);
    ZiprailHandler_t handler{};
    handler.devicePath = path.c_str();
    handler.protocol = ZIP_RAIL_USB_VSC;
    if (ZiprailConnect(&handler) != ZIP_RAIL_SUCCESS) return false;
    pair.hostLink = handler.linkId;
    pair.deviceLink = pair.device->waitForLink(5000);
    return pair.deviceLink >= 0;
}

// The device sends one packet of `size` bytes; true when the host read it whole.
bool sendOne(Pair& pair, const char* stream, int size) {
    const streamId_t out = ZiprailOpenStream(static_cast<linkId_t>(pair.deviceLink), stream, size);
    const streamId_t in = ZiprailOpenStream(static_cast<linkId_t>(pair.hostLink), stream, 0);
    if (out == INVALID_STREAM_ID || in == INVALID_STREAM_ID) return false;
    // The writer owns its bytes: after a refused read it is left to the link's end and may
    // still be sending them when this returns.
    auto data = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(size), 0xA5);
    std::thread writer([out, data, size] { ZiprailWriteData(out, data->data(), size); });
    streamPacketDesc_t* packet = nullptr;
    const bool ok = ZiprailReadDataWithTimeout(in, &packet, 10000) == ZIP_RAIL_SUCCESS &&
                    packet->length == static_cast<uint32_t>(size);
    if (ok) ZiprailReleaseData(in);
    if (ok)
        writer.join();  // the packet was read whole, so its write has completed or soon does
    else
        writer.detach();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "chunk") {
        std::printf("CHUNK %d\n", usbReadChunkSize());
        return 0;
    }
    if (mode == "libusb") {
        static ZiprailGlobalHandler_t handler{};
        ZiprailInitialize(&handler);
        deviceDesc_t wanted{};
        wanted.protocol = ZIP_RAIL_USB_VSC;
        deviceDesc_t found[8];
        unsigned count = 0;
        const auto rc = ZiprailFindAllSuitableDevices(wanted, found, 8, &count, 0);
        std::printf("RESULT %d\n", static_cast<int>(rc));
        for (unsigned i = 0; i < count; ++i)
            std::printf("DEVICE %s state %d status %d\n", found[i].name, found[i].state, found[i].status);
        return 0;
    }
    if (mode != "nomem") return 2;
    auto bus = std::make_shared<FakeUsbBus>();
    ziprail::ZiprailUseUsbBackend(bus);
    static ZiprailGlobalHandler_t handler{};
    ZiprailInitialize(&handler);
    ZiprailSetGlobalLogLevel(2);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<Pair> pairs(4);
    for (int i = 0; i < 4; ++i)
        if (!open(*bus, pairs[i], "5." + std::to_string(i + 1), 1024 * 1024)) return 3;
    std::vector<std::thread> readers;
    std::vector<int> results(4, 0);
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&, i] { results[i] = sendOne(pairs[i], "big", 6 * 1024 * 1024) ? 1 : 0; });
    for (auto& t : readers) t.join();
    for (int i = 0; i < 4; ++i) std::printf("READ %d %s\n", i, results[i] ? "ok" : "failed");
    std::printf("CHUNK %d\n", usbReadChunkSize());
    Pair last;
    if (!open(*bus, last, "5.9", 1024 * 1024 - 1)) return 4;
    std::printf("LAST %s\n", sendOne(last, "big", 2 * 1024 * 1024) ? "ok" : "failed");
    std::fflush(stdout);
    std::_Exit(0);  // devices and links may still wind down; nothing more to check
}
