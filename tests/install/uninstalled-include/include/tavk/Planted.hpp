#pragma once
// A header that includes one of the library's own headers that is not installed.
#include "tavk/utility/Export.hpp"
#include "utility/InternalApi.hpp"
