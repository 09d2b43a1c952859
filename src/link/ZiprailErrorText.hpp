// The text of a ZiprailError_t value: its enumerator's name, or "INVALID_ENUM_VALUE".
#pragma once

#include "utility/InternalApi.hpp"

TAVK_INTERNAL_API const char* ziprailErrorText(int value);
