#pragma once
// An emulated device, a session on it and the pipeline calls made as the host makes them, so a
// test drives the device's pipeline runtime step by step and reads its streams directly.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "device/session/DeviceBaseImpl.hpp"
#include "pipeline/PipelineImpl.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/device/ZiprailStream.hpp"
#include "tavk/emulator/EmulatedDevice.hpp"
#include "tavk/emulator/Firmware.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/AssetManager.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/properties/SystemProperties.hpp"
#include "tavk/serialization/Json.hpp"
#include "tavk/serialization/StreamMessageParser.hpp"
#include "tavk/serialization/StreamMessageReader.hpp"

namespace emulatortest {

/// A device node no emulated device has, for the device's refusal of unknown nodes.
class UnknownDeviceNode
    : public tavk::DeviceNodeCRTP<tavk::DeviceNode, UnknownDeviceNode, tavk::DeviceNodeGroupProperties> {
public:
    static constexpr const char* NAME = "NoSuchDeviceNode";
    Output out{*this, {"out", "", {{tavk::DatatypeEnum::Buffer, true}}}};

protected:
    friend class tavk::DeviceNodeCRTP<tavk::DeviceNode, UnknownDeviceNode, tavk::DeviceNodeGroupProperties>;
    explicit UnknownDeviceNode(std::shared_ptr<tavk::Device> device) : DeviceNodeCRTP(std::move(device)) {}
};

/// The one node of type T in a built pipeline (null when none).
template <class T>
std::shared_ptr<T> only(const tavk::Pipeline& p) {
    std::shared_ptr<T> found;
    for (const auto& node : p.getAllNodes())
        if (auto typed = std::dynamic_pointer_cast<T>(node)) found = typed;
    return found;
}

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARVIK_TELEMETRY", "0", 0);
        setenv("TARVIK_DISABLE_STARTUP_NOTIFICATIONS", "1", 0);
        setenv("TARVIK_DISABLE_FEEDBACK", "1", 0);
        tavk::emulator::DeviceOptions options;
        options.profile = tavk::emulator::DeviceProfile::load(profileName());
        emulated = std::make_unique<tavk::emulator::EmulatedDevice>(options);
        device = std::make_shared<tavk::Device>(tavk::DeviceInfo(emulated->address()));
    }
    void TearDown() override {
        device.reset();
        emulated.reset();
    }
    virtual std::string profileName() const { return "qrnc4-poe"; }

    tavk::emulator::Firmware& firmware() { return emulated->firmware(); }
    tavk::emulator::PipelineRuntime& runtime() { return firmware().pipeline(); }
    tavk::DeviceBase::Impl& session() { return device->getImpl(); }

    /// The schema of this device's part of a built pipeline.
    tavk::PipelineSchema schemaOf(tavk::Pipeline& pipeline) {
        pipeline.build();
        tavk::PipelineSchema schema;
        tavk::Assets assets;
        std::vector<std::uint8_t> storage;
        pipeline.impl()->serialize(schema, assets, storage, tavk::SerializationType::LIBNOP_BYTES,
                                   device->getDeviceId());
        return schema;
    }

    /// The host's start sequence without assets; the build answer is returned for checking.
    std::pair<bool, std::string> startOnDevice(const tavk::PipelineSchema& schema, bool start = true) {
        EXPECT_FALSE(session().rpcCallChecked<bool>("isPipelineRunning"));
        session().rpcCallCheckedVoid("setPipelineSchema", schema);
        const auto readyAnswer = session().rpcCallChecked<std::tuple<bool, std::string>>("waitForDeviceReady");
        EXPECT_TRUE(std::get<0>(readyAnswer)) << std::get<1>(readyAnswer);
        const auto [built, message] = session().rpcCallChecked<std::tuple<bool, std::string>>("buildPipeline");
        if (built && start) session().rpcCallCheckedVoid("startPipeline");
        return {built, message};
    }

    /// Reads whole messages from a device-to-host stream as the host's bridge does.
    tavk::StreamMessageReader readerOf(tavk::ZiprailStream& stream) {
        return tavk::StreamMessageReader([&stream] { return stream.readMove().release(); });
    }

    /// Writes one message on a host-to-device stream in the stream framing.
    static void writeMessage(tavk::ZiprailStream& stream, const tavk::ADatatype& message) {
        tavk::writeStreamMessage(message, [&](std::span<const std::uint8_t> payload, const std::vector<std::uint8_t>& metadata) {
            if (payload.empty()) {
                stream.write(std::span<const std::uint8_t>(metadata));
            } else {
                stream.write(payload, std::span<const std::uint8_t>(metadata));
            }
        });
    }

    std::unique_ptr<tavk::emulator::EmulatedDevice> emulated;
    std::shared_ptr<tavk::Device> device;
};

}  // namespace emulatortest
