// Which thread reads a link for the others while they wait for their answers.
#pragma once

#include "utility/InternalApi.hpp"

// A caller waiting for its answer reads the link for everyone until the answer comes, so the
// answer wakes it alone. A thread that waits on a stream which stays quiet for seconds (a
// session's log reader, its time-sync responder, its telemetry loop) would keep that role the
// whole time, and every other caller's answers would first wake it and then be handed on: a
// second wake-up per answer. Such a thread calls this with true once: its waits then leave the
// reading to the link's reader thread or to a caller expecting an answer soon. Per thread.
TAVK_INTERNAL_API void DispatcherLeaveReadingToOthers(bool leave);

// For a caller whose next request on the link follows its wait at once (a moved read's release):
// its next wait, if it leads the link's reading and is answered, keeps the role for the wait
// after it, so the reader thread's wait is set aside once for both. The keeping ends with that
// later wait, or with DispatcherLetKeptLeadGo, which the caller runs on every way out.
TAVK_INTERNAL_API void DispatcherKeepNextLead(bool keep);
TAVK_INTERNAL_API void DispatcherLetKeptLeadGo();

// For a caller whose next request's wait will lead the link's reading: the role is taken before
// that request goes out (when it is sent on this thread and alone), so its answer cannot
// reach the reader thread first while the caller is between its send and its wait. The role is
// then held as a kept one, up to that wait; DispatcherLetKeptLeadGo lets it go too.
TAVK_INTERNAL_API void DispatcherLeadFromNextSend(bool lead);

// The two calls above as a scope: the role this thread's next wait leads with is kept into the
// wait after it, and let go when the scope ends, however it ends.
class ZiprailLeadIntoNextWait {
public:
    ZiprailLeadIntoNextWait() { DispatcherKeepNextLead(true); }
    ZiprailLeadIntoNextWait(const ZiprailLeadIntoNextWait&) = delete;
    ZiprailLeadIntoNextWait& operator=(const ZiprailLeadIntoNextWait&) = delete;
    ~ZiprailLeadIntoNextWait() { DispatcherLetKeptLeadGo(); }
    // The wait whose role was to be kept is over (or there was none): no later wait keeps it.
    void waitDone() { DispatcherKeepNextLead(false); }
};

// A read that takes up a role kept for it but keeps nothing itself: whatever is still kept when
// it returns is let go, however it returns.
class ZiprailLetKeptLeadGoOnExit {
public:
    ZiprailLetKeptLeadGoOnExit() = default;
    ZiprailLetKeptLeadGoOnExit(const ZiprailLetKeptLeadGoOnExit&) = delete;
    ZiprailLetKeptLeadGoOnExit& operator=(const ZiprailLetKeptLeadGoOnExit&) = delete;
    ~ZiprailLetKeptLeadGoOnExit() { DispatcherLetKeptLeadGo(); }
};
