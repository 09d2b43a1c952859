// The reader thread of a link ("EventRead%.2dThr").
#pragma once

namespace zdispatch {

// The thread's body; its argument is the link's Scheduler.
void* eventReader(void* arg);

}  // namespace zdispatch
