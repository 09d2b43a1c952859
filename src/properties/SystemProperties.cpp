/*
 * Instantiates serialize for the system records: data links, synchronisation, scripting, logging,
 * benchmarks and the like. A record may be listed only once in the whole program, because a second
 * explicit instantiation definition of the same member breaks the language's rules.
 */
#include "tavk/properties/SystemProperties.hpp"

#include "properties/PropertiesImpl.hpp"

TAVK_INSTANTIATE_PROPERTIES(tavk::internal::ZiprailInProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::internal::ZiprailOutProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::SyncProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::MessageDemuxProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::GateProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::SPIInProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::SPIOutProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::UVCProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::ScriptProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::SystemLoggerProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::BenchmarkInProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::BenchmarkOutProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::PipelineEventAggregationProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::DeviceNodeGroupProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::PoolProperties)
