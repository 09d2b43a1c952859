// A utility source that reaches up into the pipeline: the layer check must name it.
#include "tavk/pipeline/Node.hpp"
