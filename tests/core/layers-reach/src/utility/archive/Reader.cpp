// Planted: reaches the NN archive layer only through the header below.
#include "tavk/utility/Reader.hpp"
