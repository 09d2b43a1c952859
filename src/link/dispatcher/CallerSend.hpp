// Requests served on the caller's own thread, and the hand-over of their sends: callers of one
// link send each other's requests in gathered writes instead of waiting for each other.
#pragma once

#include <mutex>

#include "link/dispatcher/Slot.hpp"

namespace zdispatch {

// Requests that may have to wait (for room in the peer's stream, for a packet, for the peer's
// releases): their local answer and the wait are decided in one step under the queue lock.
bool decidedUnderQueueLock(int type);
// Requests a caller serves on its own thread.
bool servedByCaller(int type);
// Serves a request on the caller's thread, entered with the queue lock held since the request was
// queued (see CallerSend.cpp). True when its send was handed over to whoever sends the link's
// requests.
bool serveOnCaller(Scheduler* curr, QueueElement* element, int id, std::unique_lock<std::mutex>& lock);
// Scheduler: sends what callers handed over and left, unless someone sends them already.
void sendLeftHanded(Scheduler* curr);
// Caller holds queueMutex. Drops what is still handed over (the link has ended).
void dropHandedSends(Scheduler* curr);

}  // namespace zdispatch
