#include "link/A.hpp"
