// Every emulated node, registered under its node name. A new node adds its file and one line.
#include <mutex>

#include "runtime/NodeRegistry.hpp"

namespace tavk::emulator {

// These functions are defined in the nodes' own source files, as registerSync() is in Sync.cpp,
// and are declared here without a header. A definition must sit in tavk::emulator but outside the
// file's unnamed namespace, or the link fails.
void registerZiprailOut();
void registerZiprailIn();
void registerBenchmarkOut();
void registerCamera();
void registerMonoCamera();
void registerColorCamera();
void registerImageManip();
void registerImgDetectionsFilter();
void registerPipelineEventAggregation();
void registerStereoDepth();
void registerDepthBackends();
void registerVpp();
void registerToFStereoFusion();
void registerToF();
void registerThermal();
void registerSegmentationParser();
// This parser and several others below, such as the regression and embeddings ones, register the
// same EmulatedParserNode template. They differ in the properties record they decode and in the
// node name.
void registerClassificationParser();
void registerClassificationSequenceParser();
void registerRegressionParser();
void registerEmbeddingsParser();
void registerIMU();
void registerVideoEncoder();
void registerUVC();
void registerSPIIn();
void registerWarp();
void registerScript();
void registerSystemLogger();
void registerSuperAnimalParser();
void registerKeypointParser();
void registerLaneDetectionParser();
void registerHRNetParser();
void registerImageOutputParser();
void registerMapOutputParser();
void registerMLSDParser();
void registerPPTextDetectionParser();
void registerFastSAMParser();
void registerXFeatMonoParser();
void registerXFeatStereoParser();
void registerAprilTag();
void registerEdgeDetector();
void registerFeatureTracker();
void registerImageAlign();
void registerPointCloud();
void registerAlign();
void registerRectification();
void registerSync();
void registerMessageDemux();
void registerBenchmarkIn();
void registerGate();
void registerNeuralNetwork();
void registerDetectionParser();
void registerSpatialLocationCalculator();
void registerObjectTracker();
void registerYuNetParser();
void registerSCRFDParser();
void registerMPPalmDetectionParser();
void registerRFDETRParser();
void registerImageFilters();
void registerToFDepthConfidenceFilter();

// Calling the functions by name, rather than relying on global objects that register themselves,
// makes the linker pull in the nodes' files even from a static library.
void registerBuiltInNodes() {
    // Shared by all callers in the process, so repeated calls do not register the nodes again.
    static std::once_flag once;
    // A concurrent caller waits here until the running registration has finished, so it never
    // returns with a half-filled list. If a registration throws, the exception reaches the caller
    // and the flag stays unset: the next call then starts again from the first line.
    std::call_once(once, [] {
        // A new node needs both a declaration above and a call in this lambda. With the
        // declaration alone the program still builds, but the node is not registered by this
        // function.
        registerZiprailOut();
        registerZiprailIn();
        registerBenchmarkOut();
        registerCamera();
        registerMonoCamera();
        registerColorCamera();
        registerImageManip();
        registerImgDetectionsFilter();
        registerPipelineEventAggregation();
        registerStereoDepth();
        registerToF();
        registerThermal();
        registerSegmentationParser();
        registerClassificationParser();
        registerClassificationSequenceParser();
        registerRegressionParser();
        registerEmbeddingsParser();
        registerIMU();
        registerVideoEncoder();
        registerUVC();
        registerSPIIn();
        registerWarp();
        registerScript();
        registerSystemLogger();
        registerSuperAnimalParser();
        registerKeypointParser();
        registerLaneDetectionParser();
        registerHRNetParser();
        registerImageOutputParser();
        registerMapOutputParser();
        registerMLSDParser();
        registerPPTextDetectionParser();
        registerFastSAMParser();
        registerXFeatMonoParser();
        registerXFeatStereoParser();
        registerAprilTag();
        registerEdgeDetector();
        registerFeatureTracker();
        registerImageAlign();
        registerPointCloud();
        registerAlign();
        registerRectification();
        registerDepthBackends();
        registerVpp();
        registerToFStereoFusion();
        registerSync();
        registerMessageDemux();
        registerBenchmarkIn();
        registerGate();
        registerNeuralNetwork();
        registerDetectionParser();
        registerSpatialLocationCalculator();
        registerObjectTracker();
        registerYuNetParser();
        registerSCRFDParser();
        registerMPPalmDetectionParser();
        registerRFDETRParser();
        registerImageFilters();
        registerToFDepthConfidenceFilter();
    });
}

}  // namespace tavk::emulator
