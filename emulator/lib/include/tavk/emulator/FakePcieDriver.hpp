#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/link/ZiprailPcieDriver.hpp"

namespace tavk::emulator {

// PCIe cards for tests behind the link library's PCIe driver seam: each device path is a card
// whose link is a byte pipe (one socketpair per open) to an emulated device. Hand it to
// ziprail::ZiprailUsePcieDriver.
class FakePcieDriver : public ziprail::PcieDriver {
public:
    struct Control {
        uint32_t code;
        std::chrono::steady_clock::time_point at;
    };

    FakePcieDriver();
    ~FakePcieDriver() override;

    // A card at `path` with firmware status `status` (1 booted, 2 needs a reset, 0 unbooted).
    void addCard(const std::string& path, EmulatedDevice& device, uint32_t status = 1);
    // Fault switch: from now on reads of the card move 0 bytes, as when the card is gone.
    void loseCard(const std::string& path);
    std::vector<Control> controls(const std::string& path) const;
    std::vector<size_t> writes(const std::string& path) const;

    int open(const char* path, bool access) override;
    int control(int handle, uint32_t code, const void* in, size_t inSize, void* out, size_t outSize) override;
    long read(int handle, void* data, size_t size) override;
    long write(int handle, const void* data, size_t size) override;
    int close(int handle) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::emulator
