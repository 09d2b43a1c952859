// Events on the wire: sending events (alone or several in one gathered write) and receiving one.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "link/ZiprailPrivateDefines.hpp"

TAVK_INTERNAL_API int dispatcherEventSend(ZiprailEvent_t* event, ZiprailTimespec* outTSend);
// Off USB: `lead` (answers made earlier) and then each event, header and payload, in one gathered
// write, every header stamped with the send time (handed to outTSend[i] where not null). At most
// kMaxGatheredEvents events. 0 or the negative platform status.
constexpr int kMaxGatheredEvents = 16;
constexpr int kMaxGatheredPieces = 1 + 3 * kMaxGatheredEvents;
// The pieces of such a write, in order, every header stamped as it is: their number.
TAVK_INTERNAL_API int dispatcherEventGatherPieces(ZiprailEvent_t* const* events, ZiprailTimespec* const* outTSend,
                                                  int count, const void* lead, size_t leadSize,
                                                  struct iovec (&pieces)[kMaxGatheredPieces]);
TAVK_INTERNAL_API int dispatcherEventSendGathered(ZiprailEvent_t* const* events, ZiprailTimespec* const* outTSend,
                                                  int count, const void* lead, size_t leadSize);
TAVK_INTERNAL_API int dispatcherEventReceive(ZiprailEvent_t* event);
// The dispatcher's: told by the receive once a request's header is in, before its payload is
// stored, so the link counts the answer it owes from then on (see answersOwed).
void dispatcherRequestInHand();
// Stamps an event's header with the send time, for an event that is sent later as bytes.
TAVK_INTERNAL_API void dispatcherEventStampSendTime(ZiprailEvent_t* event);
// The largest stream size or write a peer may announce; a larger one ends the link.
TAVK_INTERNAL_API void ziprailWireSetIncomingLimit(uint32_t bytes);
TAVK_INTERNAL_API uint32_t ziprailWireIncomingLimit();
