// The two event queues of a slot: adding elements, completing them, and matching the peer's
// responses to the requests they answer.
#pragma once

#include "link/dispatcher/Slot.hpp"

namespace zdispatch {

// Completes an element: its caller gets the answered copy and a post; the element is free.
void postAndMarkEventServed(Scheduler* curr, QueueElement* element);
// Completes every local element in a state as failed (see Queue.cpp).
void failEvents(Scheduler* curr, int state, bool resetByPeer = false);
// Caller holds queueMutex. Fills the first free element of `queue`, in `state`; null when full.
QueueElement* addNextQueueElemToProc(Scheduler* curr, EventQueue* queue, ZiprailEvent_t* event, int origin,
                                     ZiprailTimespec* outTSend, Ziprail_sem_t* sem, ElementState state);
// Caller holds queueMutex. The next queued element from the processing cursor, or null.
QueueElement* nextQueued(EventQueue* queue);
// Caller holds queueMutex. Completes the pending request a response answers.
void dispatcherResponseServe(Scheduler* curr, ZiprailEvent_t* response);
// Caller holds queueMutex. Moves a local request on by the flags of its local answer; 0 when
// that was possible.
int dispatcherRequestServe(Scheduler* curr, QueueElement* element);
// Caller holds queueMutex. As dispatcherRequestServe, saying so when the request could not be served.
bool serveLocalRequest(Scheduler* curr, QueueElement* element);
// Caller holds queueMutex. The sender of a request has let go of its buffers (see Queue.cpp).
bool finishSend(Scheduler* curr, QueueElement* element, int id);
// Queues an event read from the peer for the scheduler; false when it could not be queued.
bool queueRemoteEvent(Scheduler* curr, ZiprailEvent_t* event);

}  // namespace zdispatch
