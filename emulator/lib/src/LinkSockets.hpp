#pragma once

#include <chrono>
// The device's own descriptor of each link's socket, so the firmware can tell a host that has
// closed its end from one that is still there, before the link library has noticed.

namespace tavk::emulator {

void rememberLinkSocket(int linkId, int fd);
void forgetLinkSocket(int linkId);

// Whether the host end of this link has shut down or failed; false for links not known here.
bool linkHostClosed(int linkId);

// Whether a link known here has ended: forgotten, or its host end closed. Asks the link library
// nothing, so it logs nothing about a link that is gone.
bool linkEnded(int linkId);

// Marks a link as ended before the link library tears it down (the host asked for a reset).
void markLinkEnded(int linkId);

// One read of the firmware on a link, counted while it is in the link library, so that a reset
// can let the link's reads leave before the link ends: a device that resets stops reading, it
// has no reads left for the link's end to fail. `allowed` is false on a link that has ended.
class LinkRead {
public:
    explicit LinkRead(int linkId);
    ~LinkRead();
    LinkRead(const LinkRead&) = delete;
    LinkRead& operator=(const LinkRead&) = delete;
    bool allowed() const { return counted; }

private:
    int linkId;
    bool counted;
};

// Waits until no read counted on the link is in the link library, at most `bound`.
void waitForLinkReads(int linkId, std::chrono::milliseconds bound);

}  // namespace tavk::emulator
