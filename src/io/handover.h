// Results handed over in order: workers take places one after another from a counter and
// say when each place's result is there, while one thread takes the results place by place
// and sleeps only for the place it needs, which alone wakes it. The extraction and the sums
// share their files out so.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/platform.h"

struct HANDOVER {
    // `places` results; the taking thread waits on `lock`'s condition, which others may
    // also wait on.
    HANDOVER(size_t places, LOCK* lock);

    const size_t places;
    LOCK* const lock;
    // By place: 0 while its result is to come, kReady when it is there, kSkipped when the
    // worker that took it did nothing for it.
    std::unique_ptr<std::atomic<unsigned char>[]> state;
    std::atomic<size_t> next{0};  // the next place a worker takes
    std::atomic<int> running{0};  // workers that have not ended
    std::atomic<size_t> awaited;  // the place the taking thread sleeps for
};

// Starts `workers` threads that run `work(context, worker)` as the workers of `handover`.
// Gives them for JoinThreads, or null where the system gave none.
THREADS* StartWorkers(HANDOVER& handover, int workers, void (*work)(void* context, int worker),
                      void* context);

// Gives a worker its next place in `place`; false when none is left, or when an interrupt
// has come, which skips the place taken (so that the places after it still count).
bool TakePlace(HANDOVER& handover, size_t& place);

// Says that the worker that took `place` does nothing for it.
void SkipPlace(HANDOVER& handover, size_t place);

// Says that the result of `place` is there, once the worker has stored it.
void PlaceReady(HANDOVER& handover, size_t place);

// Says that a worker takes no more places.
void WorkerEnded(HANDOVER& handover);

// What became of a place, once the taking thread has waited for it.
enum class AWAITED {
    ready,    // its result is there
    skipped,  // the worker that took it did nothing for it
    gone,     // every worker has ended without taking it (an interrupt stopped them, or they
              // could not be had)
};

// Waits until the result of `place` is there, it was skipped, or every worker has ended
// without taking it.
AWAITED AwaitResult(HANDOVER& handover, size_t place);

// AwaitResult, true where the result is there.
bool AwaitPlace(HANDOVER& handover, size_t place);

// Lets the workers take no more places.
void EndPlaces(HANDOVER& handover);
