// A planted circle: B includes A, whose header includes B.
#pragma once

#include "link/B.hpp"
