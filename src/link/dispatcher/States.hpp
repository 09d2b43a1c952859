// The dispatcher's state machines, each written as the table of the moves it allows. Every change
// of state goes through a move function below; a debug build checks the move against its table
// and stops at the first one the table does not hold.
#pragma once

#include <atomic>
#include <cassert>

namespace zdispatch {

// Where a queue element is in its life.
// EVENT_CALLER: queued by a caller that serves it on its own thread; the scheduler leaves it alone.
// EVENT_WAKING: answered by the reader, whose caller is woken once the reader has sent what it
// had to send first.
enum ElementState {
    EVENT_QUEUED = 0,  // waiting for the scheduler
    EVENT_PENDING,     // sent, waiting for the peer's response
    EVENT_BLOCKED,     // held back (flow control, no data yet, close pending)
    EVENT_READY,       // released, to be run again by the scheduler
    EVENT_SERVED,      // the element is free
    EVENT_CALLER,
    EVENT_WAKING,
    kElementStates
};

// clang-format off
constexpr bool kElementMoves[kElementStates][kElementStates] = {
    //               QUEUED PENDING BLOCKED READY  SERVED CALLER WAKING
    /* QUEUED  */   {false, true,   true,   false, true,  false, false},
    /* PENDING */   {false, false,  false,  false, true,  false, false},
    /* BLOCKED */   {false, false,  false,  true,  true,  false, true },
    /* READY   */   {false, true,   true,   false, true,  false, false},
    /* SERVED  */   {true,  false,  false,  false, false, true,  false},
    /* CALLER  */   {true,  false,  false,  false, true,  false, false},
    /* WAKING  */   {false, false,  false,  false, true,  false, false},
};
// clang-format on

// Whether a pending request's send is still going out: the caller's buffers are in use until it
// returns, so a response that arrives meanwhile is kept (SEND_ANSWERED) and completes the request
// when the send returns.
enum SendState { SEND_NONE = 0, SEND_GOING, SEND_ANSWERED, kSendStates };

// clang-format off
constexpr bool kSendMoves[kSendStates][kSendStates] = {
    //                  NONE   GOING  ANSWERED
    /* NONE     */     {false, true,  false},
    /* GOING    */     {true,  false, true },
    /* ANSWERED */     {true,  false, false},
};
// clang-format on

// Who reads the link's transport: nobody, the reader thread, a caller waiting for its answer, or
// nobody ever again (the link has ended and its socket is let go, or it has no socket).
enum ReadRole { ROLE_FREE = 0, ROLE_READER, ROLE_CALLER, ROLE_CLOSED, kReadRoles };

// clang-format off
constexpr bool kReadRoleMoves[kReadRoles][kReadRoles] = {
    //                FREE   READER CALLER CLOSED
    /* FREE   */     {false, true,  true,  true },
    /* READER */     {true,  false, false, false},
    /* CALLER */     {true,  false, false, false},
    /* CLOSED */     {false, false, false, true },
};
// clang-format on

// How reading ended: still going, the peer's reset was read (the scheduler answers it and then
// stops), or the transport failed. The first end wins.
enum ReadEnd { READ_GOING = 0, READ_RESET, READ_FAILED, kReadEnds };

// clang-format off
constexpr bool kReadEndMoves[kReadEnds][kReadEnds] = {
    //               GOING  RESET  FAILED
    /* GOING  */    {false, true,  true },
    /* RESET  */    {false, false, false},
    /* FAILED */    {false, false, false},
};
// clang-format on

template <int N>
constexpr bool allowedMove(const bool (&table)[N][N], int from, int to) {
    return from >= 0 && from < N && to >= 0 && to < N && table[from][to];
}

// Plain states, changed under the lock that guards them.
inline void moveElement(int& state, ElementState to) {
    assert(allowedMove(kElementMoves, state, to) && "element state move not in kElementMoves");
    state = to;
}

inline void moveSend(int& state, SendState to) {
    assert(allowedMove(kSendMoves, state, to) && "send state move not in kSendMoves");
    state = to;
}

// The reading role is taken by compare-and-swap (only one taker wins) and given back by whoever
// holds it.
inline bool takeRole(std::atomic<int>& role, ReadRole to) {
    int expected = ROLE_FREE;
    static_assert(kReadRoleMoves[ROLE_FREE][ROLE_READER] && kReadRoleMoves[ROLE_FREE][ROLE_CALLER]);
    assert(allowedMove(kReadRoleMoves, ROLE_FREE, to) && "read role move not in kReadRoleMoves");
    return role.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
}

inline void moveRole(std::atomic<int>& role, ReadRole to) {
    [[maybe_unused]] const int from = role.exchange(to, std::memory_order_seq_cst);
    assert(allowedMove(kReadRoleMoves, from, to) && "read role move not in kReadRoleMoves");
}

// False when reading had already ended (the end it had is kept).
inline bool moveReadEnd(std::atomic<int>& end, ReadEnd to) {
    int going = READ_GOING;
    assert(allowedMove(kReadEndMoves, READ_GOING, to) && "read end move not in kReadEndMoves");
    return end.compare_exchange_strong(going, to, std::memory_order_acq_rel);
}

}  // namespace zdispatch
