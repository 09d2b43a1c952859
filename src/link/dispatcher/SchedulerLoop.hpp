// Starting a link's dispatcher: its slot, its scheduler thread and, from there, its reader.
#pragma once

#include "link/ZiprailPrivateDefines.hpp"

// Keeps the event protocol's table and marks every slot free.
TAVK_INTERNAL_API ZiprailError_t DispatcherInitialize(ZiprailControlFunctions_t* controlFunc);
TAVK_INTERNAL_API ZiprailError_t DispatcherStart(ZiprailLink_t* link);
TAVK_INTERNAL_API ZiprailError_t DispatcherStartImpl(ZiprailLink_t* link, bool serverRole);
