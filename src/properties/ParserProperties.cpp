/*
 * Instantiates serialize for the parser records, one macro line for each. Every line produces an
 * exported member function that casts the object to its own record type and passes it to the
 * common serializer, so a new parser record needs a line of its own.
 */
#include "tavk/properties/ParserProperties.hpp"
#include "tavk/properties/ModelOutputParserProperties.hpp"

#include "properties/PropertiesImpl.hpp"

// These lines cannot move into tavk::beta: an explicit instantiation must stand in a namespace
// that encloses its template, and the template lives in tavk.
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::ClassificationParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::ClassificationSequenceParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::EmbeddingsParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::RegressionParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::KeypointParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::LaneDetectionParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::MPPalmDetectionParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::RFDETRParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::SCRFDParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::SuperAnimalParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::YuNetParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::FastSAMParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::HRNetParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::ImageOutputParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::MapOutputParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::MLSDParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::PPTextDetectionParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::XFeatMonoParserProperties)
TAVK_INSTANTIATE_PROPERTIES(tavk::beta::XFeatStereoParserProperties)
