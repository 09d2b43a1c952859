// One event received from the peer and handled, by whichever thread reads the link.
#pragma once

#include "link/dispatcher/Slot.hpp"

namespace zdispatch {

// An event buffer for reading the link.
void initReadEvent(Scheduler* curr, ZiprailEvent_t* event);
// Receives and handles one event; READ_GOING while the link goes on, else how reading ended.
ReadEnd receiveOne(Scheduler* curr, ZiprailEvent_t* event);
// The peer's reset request, read on the reader thread (or handed to it): the device's reset
// notifier runs, then the request is queued for the scheduler; false when it could not be.
bool takeUpReset(Scheduler* curr, ZiprailEvent_t* event);

}  // namespace zdispatch

// 1 while the link owes the peer an answer to a request it received, 0 once every such answer is
// written, -1 when no link runs on this transport key.
TAVK_INTERNAL_API int DispatcherAnswersOwed(void* fd);
