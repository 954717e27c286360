// The one way jobs run workers: a WORKER_GROUP of threads that take places (files) one after
// another from a HANDOVER and hand each result over, and the one thread that takes the results
// place by place, in order, sleeping only for the place it needs. Extraction, the sums and the
// pack's readers share their files out so. A worker that runs out of memory ends the job at
// its place, as one thread would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What became of a place, once the taking thread has waited for it.
enum class AWAITED {
    ready,    // its result is there
    skipped,  // the worker that took it did nothing for it (an interrupt had come)
    failed,   // the worker that took it ran out of memory there: the job ends at it
    gone,     // every worker has ended without taking it (an interrupt stopped them, memory ran
              // out elsewhere, or they could not be had): the taking thread does it itself
    // After an interrupt, for a place whose worker is still at it when the grace is over (a
    // read of the medium that does not return):
    abandoned,  // no worker had begun it; none will
    underway,   // its worker said it was underway (Underway): what it did so far is there
};

// What a worker takes of the process's memory at once besides its stack: a copy buffer.
const size_t kWorkerMemory = size_t{1} << 20;

// What the rest of a job may still need while its threads run (the lines, the record of the
// files made): a thread is started only where this and the thread's own memory can be had,
// so that where the process may hold little, fewer threads run and only the time changes.
const size_t kMemoryLeftToTheJob = size_t{16} << 20;

// How long, after an interrupt, the taking thread waits for workers to end what they are at
// before it gives their places up.
const std::chrono::milliseconds kStopGrace{300};

// Starts `body` on a thread of its own, into `thread` (not joinable before), where the system
// gives one and its stack, `memory` besides and kMemoryLeftToTheJob can be had: the one way a
// job starts a thread, for the workers and the image pass's reader. Gives false where it
// cannot; the job then does the work on the threads it has, and only the time changes.
bool StartThread(std::thread& thread, size_t memory, std::function<void()> body);

// Places 0 to `places` - 1, taken by workers in order and awaited by one thread in order.
// Its one rule: the taking thread does itself every place that Await gives back gone (no
// worker is left to take it), so that every place is done once, by a worker or by it, and a
// job on no workers at all is the same code with every place gone.
class HANDOVER {
public:
    explicit HANDOVER(size_t places);
    HANDOVER(const HANDOVER&) = delete;
    HANDOVER& operator=(const HANDOVER&) = delete;

    // For the workers: runs `each(place)` for one place after another until none is left
    // (or Stop was called), saying each one's result is there once `each` returns. Where an
    // interrupt has come, the place taken is skipped and no more are taken; where `each`
    // runs out of memory, the place failed and no worker takes another.
    void TakeAll(const std::function<void(size_t place)>& each);

    // For a worker, before it does for `place` what leaves a trace (a file made): false where
    // the taking thread has given the place up, and the worker then does nothing for it.
    bool Begin(size_t place);

    // For a worker that began `place`: what it did so far is there for the taking thread to
    // read, and the rest may be cut short.
    void Underway(size_t place);

    // For the taking thread: waits until the result of `place` is there, it was skipped or
    // failed, or every worker has ended without taking it. After an interrupt it waits
    // kStopGrace at most (counted from the first interrupt it saw) for a place that has not
    // begun, which it then gives up, or that is underway; a place begun it waits for until
    // it is underway.
    AWAITED Await(size_t place);

    // Waits up to `grace` until every worker has ended; false where some have not.
    bool AllEndedWithin(std::chrono::milliseconds grace);

    // No worker takes another place.
    void Stop();

    // Counts a worker in, before it begins, and out, once it takes no more places.
    void WorkerBegins();
    void WorkerEnds();

private:
    void Mark(size_t place, unsigned char state);
    void Wake(size_t place);

    const size_t places_;
    // By place: 0 while its result is to come, else what became of it. Set by the worker
    // that took it; read by the taking thread.
    std::unique_ptr<std::atomic<unsigned char>[]> state_;
    std::atomic<size_t> next_{0};  // the next place a worker takes
    std::atomic<size_t> awaited_;  // the place the taking thread sleeps for: set by it under
                                   // lock_, read by the workers without it
    std::mutex lock_;
    std::condition_variable wake_;
    int running_ = 0;  // workers that have begun and not ended; under lock_
    // The taking thread's own: when it stops waiting for places after an interrupt.
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopBy_;
};

// Threads that each run `body()` until it returns, joined when the group goes, also where
// the thread that made it leaves on an exception; each counted in and out of `handover`.
// Declare the group after everything its workers use (the pass, the handover, the results,
// the record of made files): it goes first then, and joins them before any of those goes. A
// body that runs out of memory before it takes a place ends, and its places go to the others.
// A worker is started only where its memory and what the job still needs can be had
// (kWorkerMemory, kMemoryLeftToTheJob).
class WORKER_GROUP {
public:
    // Starts `count` workers; fewer where the system gives fewer, none at all for a count of
    // 1 or less (the taking thread then does every place itself).
    WORKER_GROUP(HANDOVER& handover, int count, const std::function<void()>& body);
    ~WORKER_GROUP();
    WORKER_GROUP(const WORKER_GROUP&) = delete;
    WORKER_GROUP& operator=(const WORKER_GROUP&) = delete;

    // How many workers run.
    size_t Started() const {
        return threads_.size();
    }

    // Stops the handover and waits until every worker has ended.
    void Join();

    // Stops the handover and waits up to `grace` for the workers to end; joins them and gives
    // true where they did. Where they did not (a read of the medium that does not return),
    // gives false and leaves them: the caller then ends the process (EndProcess) rather than
    // letting the group go.
    bool JoinWithin(std::chrono::milliseconds grace);

private:
    HANDOVER& handover_;
    std::vector<std::thread> threads_;
};
