// Waking a caller that leads the reading of its link when another thread completes its request.
#pragma once

#include "link/dispatcher/Slot.hpp"

namespace zdispatch {

// One count on an eventfd: wakes whoever polls it.
void signalEventFd(int fd);

// Run after posting a completion semaphore: wakes the link's leading caller when it waits on
// that semaphore, unless the poster is that leader.
void pokeLeader(Scheduler* curr, Ziprail_sem_t* posted);

// The link this thread reads as a leading caller, if any.
extern thread_local Scheduler* leadingHere;

}  // namespace zdispatch
