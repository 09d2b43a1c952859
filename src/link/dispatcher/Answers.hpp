// The answers the reader makes to the peer's writes and releases, queued until whoever holds the
// link's send lock sends them ahead of its own event.
#pragma once

#include "link/dispatcher/Slot.hpp"

namespace zdispatch {

// Reader only (the one producer): true when one more answer header fits.
bool answerRoom(Scheduler* curr);
// Reader only, after answerRoom said yes.
void queueAnswer(Scheduler* curr, const ZiprailEventHeader_t& header);
// Whether queued answers wait (see Answers.cpp); clears the flag.
bool answersLeft(Scheduler* curr);
// Caller holds sendMutex. Moves the queued answers into `bytes`; their size.
size_t takeAnswers(Scheduler* curr, uint8_t (&bytes)[kAnswerBytes]);
// Caller holds sendMutex. Sends the queued answers: all of them, or (wait false, the reader)
// what fits without waiting, keeping the rest first in line. 0, or negative when the link failed.
int flushAnswers(Scheduler* curr, bool wait);
// After letting sendMutex go: answers queued while it was held are sent now, unless another
// thread holds the lock (it looks again when it lets go).
int flushAnswersAfterUnlock(Scheduler* curr);
// One event on the wire behind the answers waiting; 0 or the failure.
int sendEvent(Scheduler* curr, ZiprailEvent_t* event, ZiprailTimespec* outTSend);
// Scheduler: sends what the reader could not.
int drainAnswers(Scheduler* curr);

}  // namespace zdispatch
