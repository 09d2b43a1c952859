/*
 * Static forwarders give library code outside the facade class a way to its World, its process
 * factory and its validation steps, without adding these to the facade's public interface.
 */
#pragma once

#include "core/InternalApi.hpp"

#include <memory>

#include "core/model/World.hpp"
#include "core/tasks/ProcessFactory.hpp"
#include "vrnf/VernierFit.hpp"

namespace vrnf::detail {

/// The library's own access to a facade's store, factory and private steps.
struct VRNF_INTERNAL_API FacadeAccess {
    // Returns a reference to the facade's own pointer; copy it to keep the World beyond the
    // facade's life.
    static const std::shared_ptr<World>& world(const VernierFit& facade) { return facade.world; }
    // Replaces the factory for later calls. It must not be null, since image loading calls through
    // it directly.
    static void setProcessFactory(VernierFit& facade, std::shared_ptr<IProcessFactory> factory) {
        facade.processFactory = std::move(factory);
    }
    static Result<std::vector<SensorPtr>> validateMultiSensorHandles(const VernierFit& facade,
                                                                     const SensorHandleList& handles) {
        return facade.validateMultiSensorHandles(handles);
    }
    static Result<ResolvedWorldConstraints> resolveWorldConstraints(const VernierFit& facade,
                                                                    const std::vector<SensorPtr>& sensors,
                                                                    const WorldConstraints& constraints) {
        return facade.resolveWorldConstraints(sensors, constraints);
    }
};

}  // namespace vrnf::detail
