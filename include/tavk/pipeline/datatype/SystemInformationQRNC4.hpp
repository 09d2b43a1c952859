#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/SystemInformation.hpp"

namespace tavk {

/// Temperatures of the blocks of a QRNC4 chip.
struct TAVK_API ChipTemperatureQRNC4 {
    float cpuss = 0.0f;    ///< Processor subsystem, degrees Celsius.
    float gpuss = 0.0f;    ///< Graphics subsystem, degrees Celsius.
    float mdmss = 0.0f;    ///< MDMSS region, degrees Celsius.
    float video = 0.0f;    ///< Video block, degrees Celsius.
    float ddr = 0.0f;      ///< DDR memory, degrees Celsius.
    float camera = 0.0f;   ///< Camera block, degrees Celsius.
    float average = 0.0f;  ///< Average of the readings, degrees Celsius.

    TAVK_MEMBER_LIST(ChipTemperatureQRNC4, cpuss, gpuss, mdmss, video, ddr, camera, average)
};

/// Health report of a QRNC4 device. Readings the device cannot take stay at -1. Only its own
/// members travel.
class TAVK_API SystemInformationQRNC4 : public Buffer {
public:
    MemoryInfo ddrMemoryUsage;             ///< DDR memory.
    std::int64_t processMemoryUsage = 0;   ///< Memory used by the device process, bytes.
    CpuUsage cpuAvgUsage;                  ///< Average load over all cores.
    CpuUsage processCpuAvgUsage;           ///< Load of the device process.
    std::vector<CpuUsage> cpuUsages;       ///< Load per core, in core order.
    ChipTemperatureQRNC4 chipTemperature;  ///< Chip temperatures.
    double gpuUtilizationPercent = -1.0;   ///< Graphics processor utilisation, percent.
    double dspHvxActivityPercent = -1.0;   ///< Activity of the DSP's HVX vector units, percent.
    double dspHmxActivityPercent = -1.0;   ///< Activity of the DSP's HMX matrix unit, percent.
    double dspQ6LoadKcps = -1.0;           ///< Load of the DSP's Q6 core, kilocycles per second.
    double powerSystemWatts = -1.0;        ///< Power drawn by the whole system, watts.
    double powerProcessorWatts = -1.0;     ///< Power drawn by the processor, watts.
    double powerPoeWatts = -1.0;           ///< Power taken over Ethernet (PoE), watts.
    double powerTofWatts = -1.0;           ///< Power drawn by the time-of-flight sensor, watts.

    SystemInformationQRNC4() = default;
    ~SystemInformationQRNC4() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::SystemInformationQRNC4; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(SystemInformationQRNC4, ddrMemoryUsage, processMemoryUsage, cpuAvgUsage, processCpuAvgUsage,
                     cpuUsages, chipTemperature, gpuUtilizationPercent, dspHvxActivityPercent, dspHmxActivityPercent,
                     dspQ6LoadKcps, powerSystemWatts, powerProcessorWatts, powerPoeWatts, powerTofWatts)
};

}  // namespace tavk
