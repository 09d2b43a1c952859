// The reader's answers and the sends that carry them out.
#include "link/dispatcher/Answers.hpp"

#include <cstring>

namespace zdispatch {

bool answerRoom(Scheduler* curr) {
    std::lock_guard<std::mutex> lock(curr->answerMutex);
    return curr->answerEnd - curr->answerBegin + kHeaderBytes <= kAnswerBytes;
}

void queueAnswer(Scheduler* curr, const ZiprailEventHeader_t& header) {
    std::lock_guard<std::mutex> lock(curr->answerMutex);
    if (curr->answerEnd + kHeaderBytes > kAnswerBytes) {
        std::memmove(curr->answers, curr->answers + curr->answerBegin, curr->answerEnd - curr->answerBegin);
        curr->answerEnd -= curr->answerBegin;
        curr->answerBegin = 0;
    }
    std::memcpy(curr->answers + curr->answerEnd, &header, kHeaderBytes);
    curr->answerEnd += kHeaderBytes;
    curr->answersPending.exchange(true, std::memory_order_acq_rel);
}

// Asked by a thread that has just let sendMutex go (or, the reader, has just queued one). The
// reader queues and then tries the lock; a sender lets the lock go and then asks. Both are
// read-modify-writes of the one flag, so in their order either the sender sees the answer, or the
// reader's step follows the sender's and so does its try of the lock.
bool answersLeft(Scheduler* curr) {
    bool none = false;
    return !curr->answersPending.compare_exchange_strong(none, false, std::memory_order_acq_rel,
                                                         std::memory_order_acquire);
}

size_t takeAnswers(Scheduler* curr, uint8_t (&bytes)[kAnswerBytes]) {
    if (!curr->answersPending.load(std::memory_order_seq_cst)) return 0;
    std::lock_guard<std::mutex> lock(curr->answerMutex);
    const size_t size = curr->answerEnd - curr->answerBegin;
    std::memcpy(bytes, curr->answers + curr->answerBegin, size);
    curr->answerBegin = curr->answerEnd = 0;
    curr->answersPending.exchange(false, std::memory_order_acq_rel);
    return size;
}

int flushAnswers(Scheduler* curr, bool wait) {
    uint8_t bytes[kAnswerBytes];
    const size_t size = takeAnswers(curr, bytes);
    if (size == 0) return 0;
    ZiprailDeviceHandle_t handle = curr->deviceHandle;
    if (wait) return ZiprailPlatformWrite(&handle, bytes, size);
    const int sent = ZiprailPlatformTryWrite(&handle, bytes, size);
    if (sent < 0) return sent;
    if (static_cast<size_t>(sent) < size) {
        // Only the reader adds and only the reader flushes without waiting: nothing was added
        // meanwhile, the rest goes back as it was.
        std::lock_guard<std::mutex> lock(curr->answerMutex);
        std::memcpy(curr->answers, bytes + sent, size - static_cast<size_t>(sent));
        curr->answerBegin = 0;
        curr->answerEnd = size - static_cast<size_t>(sent);
        curr->answersPending.exchange(true, std::memory_order_acq_rel);
    }
    return 0;
}

int flushAnswersAfterUnlock(Scheduler* curr) {
    while (answersLeft(curr)) {
        std::unique_lock<std::mutex> lock(curr->sendMutex, std::try_to_lock);
        if (!lock.owns_lock()) return 0;
        const int rc = flushAnswers(curr, true);
        if (rc != 0) return rc;
    }
    return 0;
}

int sendEvent(Scheduler* curr, ZiprailEvent_t* event, ZiprailTimespec* outTSend) {
    int rc;
    {
        std::lock_guard<std::mutex> lock(curr->sendMutex);
        rc = flushAnswers(curr, true);
        if (rc == 0) rc = glControlFunc->eventSend(event, outTSend);
    }
    return rc != 0 ? rc : flushAnswersAfterUnlock(curr);
}

int drainAnswers(Scheduler* curr) {
    {
        std::lock_guard<std::mutex> lock(curr->sendMutex);
        const int rc = flushAnswers(curr, true);
        if (rc != 0) return rc;
    }
    return flushAnswersAfterUnlock(curr);
}

}  // namespace zdispatch
