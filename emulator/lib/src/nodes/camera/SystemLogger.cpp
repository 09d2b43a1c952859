// The device's system logger: at rateHz (0 or less: never) sends the profile's health figures,
// as SystemInformation on QRNC2 devices and as SystemInformationQRNC4 on QRNC4 ones. QRNC2
// figures come from the profile's "memory", "cpu" and "chipTemperature"; QRNC4 ones from its
// "systemInformationQRNC4" object, else from the same figures (readings it lacks stay -1).
#include <chrono>
#include <thread>

#include "runtime/NodeRegistry.hpp"
#include "tavk/pipeline/datatype/SystemInformationQRNC4.hpp"
#include "tavk/properties/SystemProperties.hpp"
#include "tavk/serialization/Json.hpp"

namespace tavk::emulator {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

template <class T>
T figure(const json& profile, const char* section, const char* key) {
    if (profile.contains(section) && profile.at(section).contains(key)) return profile.at(section).at(key).get<T>();
    return T{};
}

class SystemLoggerNode : public EmulatedNode {
public:
    SystemLoggerNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<SystemLoggerProperties>()) {}

private:
    std::shared_ptr<ADatatype> report() const {
        const auto& p = context.profile;
        if (p.value("platformCode", 0) == 4) {
            auto info = std::make_shared<SystemInformationQRNC4>();
            if (p.contains("systemInformationQRNC4")) {
                from_json(p.at("systemInformationQRNC4"), *info);
            } else {
                info->ddrMemoryUsage = figure<MemoryInfo>(p, "memory", "ddr");
                info->cpuAvgUsage = figure<CpuUsage>(p, "cpu", "leonCss");
                info->chipTemperature.average = figure<ChipTemperature>(p, "chipTemperature", "average").average;
            }
            return info;
        }
        auto info = std::make_shared<SystemInformation>();
        info->ddrMemoryUsage = figure<MemoryInfo>(p, "memory", "ddr");
        info->cmxMemoryUsage = figure<MemoryInfo>(p, "memory", "cmx");
        info->leonCssMemoryUsage = figure<MemoryInfo>(p, "memory", "leonCssHeap");
        info->leonMssMemoryUsage = figure<MemoryInfo>(p, "memory", "leonMssHeap");
        info->leonCssCpuUsage = figure<CpuUsage>(p, "cpu", "leonCss");
        info->leonMssCpuUsage = figure<CpuUsage>(p, "cpu", "leonMss");
        if (p.contains("chipTemperature")) info->chipTemperature = p.at("chipTemperature").get<ChipTemperature>();
        return info;
    }

    void run() override {
        if (!(properties.rateHz > 0.0f)) return;
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / properties.rateHz));
        auto due = Clock::now();
        while (!stopping()) {
            send("out", report());
            due += period;
            // Reports whose time passed while the send waited are not made up for.
            if (const auto now = Clock::now(); due < now) due += (now - due) / period * period;
            while (Clock::now() < due && !stopping()) {
                std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(20)));
            }
        }
    }

    const SystemLoggerProperties properties;
};

}  // namespace

void registerSystemLogger() {
    registerEmulatedNode<SystemLoggerNode>("SystemLogger");
}

}  // namespace tavk::emulator
