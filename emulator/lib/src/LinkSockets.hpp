#pragma once
// The device's own descriptor of each link's socket, so the firmware can tell a host that has
// closed its end from one that is still there, before the link library has noticed.

namespace tavk::emulator {

void rememberLinkSocket(int linkId, int fd);
void forgetLinkSocket(int linkId);

// Whether the host end of this link has shut down or failed; false for links not known here.
bool linkHostClosed(int linkId);

}  // namespace tavk::emulator
