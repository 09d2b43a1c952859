#pragma once

#include "tavk/nn_archive/Entry.hpp"
