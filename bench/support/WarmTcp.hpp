#pragma once
// Raw loopback TCP connections as a transport benchmark's baseline: connected and warmed once
// for the whole run, with the sender's and reader's buffers allocated and touched before any
// clock starts, so a round moves bytes and nothing else.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <thread>
#include <tuple>
#include <vector>

#include "HandedSends.hpp"
#include "HeldPacketQueues.hpp"
#include "LeadReading.hpp"
#include "LoopbackTcp.hpp"
#include "ReadTurns.hpp"

namespace benchsupport {

class WarmTcp {
public:
    /// `largest`: the largest packet a round sends.
    explicit WarmTcp(std::size_t largest) : out_(largest, 0x5A), in_(largest, 0) {
        std::tie(reader_, writer_) = tcpPair();
        // A fresh connection starts with small windows: move some data before any timing.
        const std::size_t chunk = std::min<std::size_t>(largest, 1 << 20);
        const std::size_t count = std::max<std::size_t>((std::size_t{64} << 20) / std::max<std::size_t>(chunk, 1), 1);
        std::thread drain([&] {
            for (std::size_t i = 0; i < count; ++i) recvAll(reader_, in_.data(), chunk);
        });
        for (std::size_t i = 0; i < count; ++i) sendAll(writer_, out_.data(), chunk);
        drain.join();
    }
    ~WarmTcp() {
        close(reader_);
        close(writer_);
    }
    WarmTcp(const WarmTcp&) = delete;
    WarmTcp& operator=(const WarmTcp&) = delete;

    /// Seconds to move `packets` in turn, `repeats` times: one sender thread, the caller reading;
    /// the clock stops when the last byte has arrived.
    double seconds(const std::vector<std::size_t>& packets, std::size_t repeats) {
        std::atomic<bool> go{false};
        std::thread sender([&] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            for (std::size_t k = 0; k < repeats; ++k)
                for (const auto size : packets) sendAll(writer_, out_.data(), size);
        });
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        for (std::size_t k = 0; k < repeats; ++k)
            for (const auto size : packets) recvAll(reader_, in_.data(), size);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sender.join();
        return s;
    }

    /// As `seconds`, as a host that hands the packets to an application does: each packet is
    /// received into a buffer of its own and put in the queue of its place in `packets`, whose
    /// consumers give the buffers back (HeldPacketQueues.hpp). The clock stops when the last
    /// consumer has its last packet.
    double secondsIntoQueues(const std::vector<std::size_t>& packets, std::size_t repeats, HeldPacketQueues& queues) {
        std::atomic<bool> go{false};
        std::thread sender([&] {
            go.wait(false, std::memory_order_acquire);
            for (std::size_t k = 0; k < repeats; ++k)
                for (const auto size : packets) sendAll(writer_, out_.data(), size);
        });
        queues.consume(repeats);
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        go.notify_all();
        for (std::size_t k = 0; k < repeats; ++k)
            for (std::size_t s = 0; s < packets.size(); ++s) {
                std::uint8_t* buffer = queues.take(packets[s]);
                recvAll(reader_, buffer, packets[s]);
                queues.hand(s, buffer, packets[s]);
            }
        const double s = std::chrono::duration<double>(queues.join() - start).count();
        sender.join();
        return s;
    }

    /// As `seconds`, with one packet in flight (benchsupport::secondsOneInFlight): what a
    /// transport whose writes complete on the peer's answer can reach.
    double secondsOneInFlight(const std::vector<std::size_t>& packets, std::size_t repeats) {
        return benchsupport::secondsOneInFlight(writer_, reader_, out_.data(), in_.data(), packets, repeats);
    }

    /// As `secondsOneInFlight`, with the packets handed to an application as in
    /// `secondsIntoQueues`: each is received into a buffer of its own, answered, and put in the
    /// queue of its place in `packets`. The clock stops when the last consumer has its last one.
    double secondsOneInFlightIntoQueues(const std::vector<std::size_t>& packets, std::size_t repeats,
                                        HeldPacketQueues& queues) {
        constexpr std::size_t kHeader = 84;
        std::atomic<bool> go{false};
        std::thread sender([&] {
            std::uint8_t header[kHeader] = {};
            go.wait(false, std::memory_order_acquire);
            for (std::size_t k = 0; k < repeats; ++k)
                for (const auto size : packets) {
                    sendGathered(writer_, header, kHeader, out_.data(), size);
                    recvAll(writer_, header, kHeader);
                }
        });
        queues.consume(repeats);
        std::uint8_t header[kHeader];
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        go.notify_all();
        for (std::size_t k = 0; k < repeats; ++k)
            for (std::size_t s = 0; s < packets.size(); ++s) {
                recvAll(reader_, header, kHeader);
                std::uint8_t* buffer = queues.take(packets[s]);
                recvAll(reader_, buffer, packets[s]);
                sendAll(reader_, header, kHeader);
                queues.hand(s, buffer, packets[s]);
            }
        const double s = std::chrono::duration<double>(queues.join() - start).count();
        sender.join();
        return s;
    }

    /// As `secondsOneInFlight` with one writer thread per packet of `packets`, as a device writes
    /// its streams: the writers take turns at the connection under one lock and each waits for
    /// its own answer, which they read in turns (ReadTurns.hpp) or, with `queues`, a thread on the
    /// writers' side reads and hands to it. One packet in
    /// flight per stream, the streams' packets in flight at once. A single writer reads its own
    /// answers, as one would write it by hand: a thread to hand them over to it would only add a
    /// wake-up to every packet. With `queues`, the reading side receives each packet into a
    /// buffer of its own and, once it has answered it, puts it in its stream's queue, as in
    /// `secondsIntoQueues`; the clock then stops when the last consumer has its last packet.
    double secondsOneInFlightPerStream(const std::vector<std::size_t>& packets, std::size_t repeats,
                                       HeldPacketQueues* queues = nullptr) {
        constexpr std::size_t kHeader = 84;
        const std::size_t streams = packets.size();
        if (streams == 1 && queues == nullptr) return secondsOneInFlight(packets, repeats);
        std::mutex sendLock;
        // Without queues the writers read their answers in turns (ReadTurns.hpp), as a link's
        // writers do; with them a thread on their side reads the answers and posts each writer.
        const bool inTurns = queues == nullptr;
        std::vector<std::atomic<std::size_t>> answered(streams);
        std::vector<std::unique_ptr<std::binary_semaphore>> posted;
        for (std::size_t s = 0; s < streams; ++s) posted.push_back(std::make_unique<std::binary_semaphore>(0));
        std::unique_ptr<ReadTurns> turns;
        const auto readAnswer = [&] {
            std::uint8_t header[kHeader];
            recvAll(writer_, header, kHeader);
            answered[header[0]].fetch_add(1, std::memory_order_seq_cst);
            if (inTurns) {
                turns->woke(header[0]);
            } else {
                posted[header[0]]->release();
            }
        };
        if (inTurns) turns = std::make_unique<ReadTurns>(streams, readAnswer);
        // Every thread is started and blocked (not spinning, which would take the processors the
        // running threads need) before the clock starts.
        std::atomic<bool> go{false};
        std::thread answers;
        if (!inTurns)
            answers = std::thread([&] {
                for (std::size_t i = 0; i < repeats * streams; ++i) readAnswer();
            });
        std::vector<std::thread> writers;
        for (std::size_t s = 0; s < streams; ++s)
            writers.emplace_back([&, s] {
                std::uint8_t header[kHeader] = {};
                header[0] = static_cast<std::uint8_t>(s);
                const auto size = static_cast<std::uint32_t>(packets[s]);
                std::memcpy(header + 4, &size, sizeof size);
                go.wait(false, std::memory_order_acquire);
                for (std::size_t k = 0; k < repeats; ++k) {
                    {
                        std::lock_guard<std::mutex> hold(sendLock);
                        sendGathered(writer_, header, kHeader, out_.data(), size);
                    }
                    if (inTurns) {
                        turns->waitUntil(
                            s, [&, k] { return answered[s].load(std::memory_order_seq_cst) > k; }, k + 1 < repeats);
                    } else {
                        posted[s]->acquire();
                    }
                }
            });
        std::uint8_t header[kHeader];
        if (queues != nullptr) queues->consume(repeats);
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        go.notify_all();
        for (std::size_t i = 0; i < repeats * streams; ++i) {
            recvAll(reader_, header, kHeader);
            std::uint32_t size = 0;
            std::memcpy(&size, header + 4, sizeof size);
            std::uint8_t* buffer = queues != nullptr ? queues->take(size) : in_.data();
            recvAll(reader_, buffer, size);
            sendAll(reader_, header, kHeader);
            if (queues != nullptr) queues->hand(header[0], buffer, size);
        }
        // The last answer is sent (or, with queues, the last packet taken): the clock stops as in
        // secondsOneInFlight, before the joins.
        const auto end = queues != nullptr ? queues->join() : std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(end - start).count();
        for (auto& w : writers) w.join();
        if (answers.joinable()) answers.join();
        return s;
    }

private:
    // Header bytes of the by-hand forms: [0] the stream, [1] what it is, [4..8) the payload size.
    enum Kind : std::uint8_t { kWrite = 0, kWriteAnswer, kRelease, kReleaseAnswer };
    static constexpr std::size_t kEventBytes = 84;
    static void setEvent(std::uint8_t (&event)[kEventBytes], std::size_t stream, Kind kind, std::uint32_t size) {
        std::memset(event, 0, kEventBytes);
        event[0] = static_cast<std::uint8_t>(stream);
        event[1] = kind;
        std::memcpy(event + 4, &size, sizeof size);
    }
    // The reading side takes a write's payload off the connection and makes the event its answer.
    void takePayload(std::uint8_t (&event)[kEventBytes]) {
        std::uint32_t size = 0;
        std::memcpy(&size, event + 4, sizeof size);
        recvAll(reader_, in_.data(), size);
        event[1] = kWriteAnswer;
    }
    void takeWrite(std::uint8_t (&event)[kEventBytes]) {
        takePayload(event);
        sendAll(reader_, event, kEventBytes);
    }

public:
    /// One stream of secondsWithReleasesPerStream's work with one thread a side, each reading only
    /// while it waits for its own answer: the writer answers a release when it next waits, after
    /// its next write, so the reading side gets the packet and the answer in one wake-up. Nothing
    /// reads while nobody waits, which a link may not do; a reference, not a bound.
    double secondsOneThreadASideWithReleases(std::size_t packet, std::size_t repeats) {
        std::atomic<bool> go{false};
        std::thread writer([&] {
            std::uint8_t write[kEventBytes];
            setEvent(write, 0, kWrite, static_cast<std::uint32_t>(packet));
            go.wait(false, std::memory_order_acquire);
            std::size_t releases = 0;
            const auto answerRelease = [&](std::uint8_t (&event)[kEventBytes]) {
                event[1] = kReleaseAnswer;
                sendAll(writer_, event, kEventBytes);
                ++releases;
            };
            std::uint8_t event[kEventBytes];
            for (std::size_t k = 0; k < repeats; ++k) {
                sendGathered(writer_, write, kEventBytes, out_.data(), packet);
                for (;;) {
                    recvAll(writer_, event, kEventBytes);
                    if (event[1] == kWriteAnswer) break;
                    answerRelease(event);
                }
            }
            while (releases < repeats) {
                recvAll(writer_, event, kEventBytes);
                answerRelease(event);
            }
        });
        std::uint8_t event[kEventBytes];
        std::uint8_t release[kEventBytes];
        setEvent(release, 0, kRelease, 0);
        std::size_t held = 0;  // packets taken (and answered) while waiting for a release's answer
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        go.notify_all();
        for (std::size_t k = 0; k < repeats; ++k) {
            if (held > 0) {
                --held;
            } else {
                recvAll(reader_, event, kEventBytes);
                takeWrite(event);
            }
            sendAll(reader_, release, kEventBytes);
            for (;;) {
                recvAll(reader_, event, kEventBytes);
                if (event[1] == kReleaseAnswer) break;
                takeWrite(event);
                ++held;
            }
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        writer.join();
        return s;
    }

private:
    // A send of a thread that may lead its side's reading: with the lead, tried without waiting,
    // and what the socket cannot take at once sent after the lead is let go, so a leader never
    // waits on the peer while nobody reads its side (as the link sends while it leads).
    static void sendLeading(int fd, LeadReading& side, std::size_t self, const std::uint8_t* header,
                            const std::uint8_t* payload, std::size_t payloadSize) {
        std::size_t sent = 0;
        if (side.tryLead(self)) {
            iovec parts[2] = {{const_cast<std::uint8_t*>(header), kEventBytes},
                              {const_cast<std::uint8_t*>(payload), payloadSize}};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = payloadSize > 0 ? 2 : 1;
            const ssize_t k = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            sent = k > 0 ? static_cast<std::size_t>(k) : 0;
            if (sent == kEventBytes + payloadSize) return;
            side.letGo(self);
        }
        if (sent < kEventBytes) {
            sendGathered(fd, header + sent, kEventBytes - sent, payload, payloadSize);
        } else {
            sendAll(fd, payload + (sent - kEventBytes), payloadSize - (sent - kEventBytes));
        }
    }

public:
    /// The link's whole work for `streams` streams of `packet` bytes by hand, one packet in flight
    /// per writer: besides each write and its answer, the reading side releases every packet with
    /// an 84-byte request of its own and waits for its answer, as a link's stream reader does. A
    /// writer and a reader per stream. Both sides read as the link does (LeadReading.hpp): a
    /// thread that waits reads while nobody else of its side does, answering the peer's requests
    /// it reads and posting the threads the rest are for; while nobody leads, the side's reader
    /// thread reads, so a release is answered when it arrives, also with one stream. Each side
    /// sends one thread at a time, and an answer made during another's send goes out after it
    /// (HandedSends.hpp), so the reading waits on no send lock. A writer leads from its send into
    /// its answer's wait, a reader from its packet's wait through its release into the release's
    /// answer, as the link's writes and moved reads do; writers end with their last answer, and
    /// the writers' side reader thread answers the releases after it. Threads start before the
    /// clock; it stops when every reader has its last release answered. With `takenAt`, the first
    /// stream's reader notes when it has each packet, in seconds on that clock.
    double secondsWithReleasesPerStream(std::size_t streams, std::size_t packet, std::size_t repeats,
                                        std::vector<double>* takenAt = nullptr) {
        HandedSends writerSends(writer_);
        HandedSends readerSends(reader_);
        std::vector<std::atomic<std::size_t>> answered(streams);  // writes answered, by stream
        std::vector<std::atomic<std::size_t>> arrived(streams);   // packets taken, by stream
        std::vector<std::atomic<std::size_t>> released(streams);  // releases answered, by stream
        std::unique_ptr<LeadReading> writersSide;
        std::unique_ptr<LeadReading> readersSide;
        writersSide = std::make_unique<LeadReading>(writer_, streams, [&] {
            std::uint8_t event[kEventBytes];
            recvAll(writer_, event, kEventBytes);
            const std::size_t stream = event[0];
            if (event[1] == kWriteAnswer) {
                answered[stream].fetch_add(1, std::memory_order_seq_cst);
                writersSide->woke(stream);
                return;
            }
            event[1] = kReleaseAnswer;
            writerSends.answer(event);
        });
        readersSide = std::make_unique<LeadReading>(reader_, streams, [&] {
            std::uint8_t event[kEventBytes];
            recvAll(reader_, event, kEventBytes);
            const std::size_t stream = event[0];
            if (event[1] == kWrite) {
                takePayload(event);
                readerSends.answer(event);
                arrived[stream].fetch_add(1, std::memory_order_seq_cst);
            } else {
                released[stream].fetch_add(1, std::memory_order_seq_cst);
            }
            readersSide->woke(stream);
        });
        const auto reached = [](const std::atomic<std::size_t>& count, std::size_t n) {
            return [&count, n] { return count.load(std::memory_order_seq_cst) >= n; };
        };
        std::atomic<bool> go{false};
        std::chrono::steady_clock::time_point start;  // set before `go`, read after it
        if (takenAt != nullptr) {
            takenAt->clear();
            takenAt->reserve(repeats);
        }
        std::vector<std::thread> writers;
        std::vector<std::thread> readers;
        for (std::size_t s = 0; s < streams; ++s) {
            writers.emplace_back([&, s] {
                std::uint8_t write[kEventBytes];
                setEvent(write, s, kWrite, static_cast<std::uint32_t>(packet));
                go.wait(false, std::memory_order_acquire);
                for (std::size_t k = 0; k < repeats; ++k) {
                    writerSends.send([&] { sendLeading(writer_, *writersSide, s, write, out_.data(), packet); });
                    writersSide->waitUntil(s, reached(answered[s], k + 1));
                }
            });
            readers.emplace_back([&, s] {
                std::uint8_t release[kEventBytes];
                setEvent(release, s, kRelease, 0);
                go.wait(false, std::memory_order_acquire);
                for (std::size_t k = 0; k < repeats; ++k) {
                    readersSide->waitUntil(s, reached(arrived[s], k + 1), true);
                    if (takenAt != nullptr && s == 0)
                        takenAt->push_back(
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                    // The lead is kept into the release only while its send waits on nobody.
                    const auto sendRelease = [&] { sendLeading(reader_, *readersSide, s, release, nullptr, 0); };
                    if (!readerSends.trySend(sendRelease)) {
                        readersSide->letGo(s);
                        readerSends.send(sendRelease);
                    }
                    readersSide->waitUntil(s, reached(released[s], k + 1));
                }
            });
        }
        start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        go.notify_all();
        for (auto& r : readers) r.join();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (auto& w : writers) w.join();
        return s;
    }

private:
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> in_;
    int reader_ = -1;
    int writer_ = -1;
};

/// Several warm connections moving their packets at once, one sender and one reader thread each.
class WarmTcpSet {
public:
    explicit WarmTcpSet(const std::vector<std::size_t>& packets) : packets_(packets) {
        for (const auto size : packets_) pairs_.emplace_back(std::make_unique<WarmTcp>(size));
    }
    double seconds(std::size_t repeats) {
        std::vector<std::thread> readers;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < pairs_.size(); ++i)
            readers.emplace_back([&, i] { pairs_[i]->seconds({packets_[i]}, repeats); });
        for (auto& t : readers) t.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    std::vector<std::size_t> packets_;
    std::vector<std::unique_ptr<WarmTcp>> pairs_;
};

}  // namespace benchsupport
