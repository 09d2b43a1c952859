// For threads that wait long on a quiet stream.
#pragma once

#include "utility/InternalApi.hpp"

// A caller waiting for its answer reads the link for everyone until the answer comes, so the
// answer wakes it alone. A thread that waits on a stream which stays quiet for seconds (a
// session's log reader, its time-sync responder, its telemetry loop) would keep that role the
// whole time, and every other caller's answers would first wake it and then be handed on: a
// second wake-up per answer. Such a thread calls this with true once: its waits then leave the
// reading to the link's reader thread or to a caller expecting an answer soon. Per thread.
TAVK_INTERNAL_API void DispatcherLeaveReadingToOthers(bool leave);
