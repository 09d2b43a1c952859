// The reading role of a link: who reads its transport, and a caller that leads the reading while
// it waits for its answer.
#pragma once

#include <time.h>

#include <atomic>

#include "link/ZiprailReadingRole.hpp"
#include "link/dispatcher/Slot.hpp"

namespace zdispatch {

// Tells the reader thread that reading ended or the link stops.
void wakeReaderThread(Scheduler* curr);
// The first end wins; the reader thread leaves on it and finishes the link's side of it.
void endReading(Scheduler* curr, ReadEnd end);
bool takeReadRole(Scheduler* curr, ReadRole role);
// Free first, then armed: bytes that arrive meanwhile wake the reader thread.
void releaseReadRole(Scheduler* curr);

// Waits for the request of `sem` by reading the link while nobody else does (see ReadRole.cpp).
// True when its request completed (its semaphore's post taken).
bool leadUntilAnswered(Scheduler* curr, Ziprail_sem_t* sem, const struct timespec* deadline = nullptr);
// Takes the reading role for this thread's coming wait before its request goes out; `small`: the
// request goes out whole under the lead (a header alone or a small write).
void leadBeforeSending(Scheduler* curr, bool small);
// Lets a role kept between two waits go, as a lead that ends does.
void letKeptLeadGo(Scheduler* curr);
// Whether this thread keeps the reading role of `curr` between two waits.
bool keepsLead(const Scheduler* curr);
// Whether this thread's waits lead the reading (see DispatcherLeaveReadingToOthers).
bool leadsReadingHere();
// Whether this thread's next request, sent on its thread and alone, is sent leading; asked once.
bool takeLeadFromNextSend();

}  // namespace zdispatch

// Run by a caller that leads the reading of its link after each event it has read; null but in
// tests, which hold a leader there to play a caller kept off the processor.
TAVK_INTERNAL_API extern std::atomic<void (*)()> ziprailLeaderReadHook;
