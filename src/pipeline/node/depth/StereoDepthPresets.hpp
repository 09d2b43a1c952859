#pragma once
// The StereoDepth profile presets of each platform generation. A preset writes only the
// members it lists; every other member keeps its value.

#include "tavk/pipeline/node/StereoDepth.hpp"

namespace tavk::node::presets {

/// QRNC2 also sets the post-processing hardware resources in the properties.
void applyQrnc2(StereoDepth::PresetMode mode, StereoDepthConfig& config, StereoDepthProperties& properties);
void applyQrnc4(StereoDepth::PresetMode mode, StereoDepthConfig& config);

}  // namespace tavk::node::presets
