#include "io/handover.h"

namespace {

const size_t kNoPlace = static_cast<size_t>(-1);

void WakeAllUnder(LOCK* lock) {
    Acquire(lock);
    WakeAll(lock);
    Release(lock);
}

}  // namespace

HANDOVER::HANDOVER(size_t places, LOCK* lock)
    : places(places), lock(lock), ready(new std::atomic<bool>[places]), awaited(kNoPlace) {
    for (size_t place = 0; place < places; ++place) ready[place] = false;
}

THREADS* StartWorkers(HANDOVER& handover, int workers, void (*work)(void* context, int worker),
                      void* context) {
    // Counted before any can end; those the system did not give are taken off after.
    handover.running = workers;
    int started = 0;
    THREADS* threads = StartThreads(workers, work, context, started);
    handover.running -= workers - started;
    if (started == 0) {
        JoinThreads(threads);
        return nullptr;
    }
    return threads;
}

bool TakePlace(HANDOVER& handover, size_t& place) {
    place = handover.next++;
    return place < handover.places && !Interrupted();
}

void PlaceReady(HANDOVER& handover, size_t place) {
    // The taking thread says which place it sleeps for before it looks at it, and this looks
    // after the result is there: one of the two sees the other.
    handover.ready[place] = true;
    if (handover.awaited == place) WakeAllUnder(handover.lock);
}

void WorkerEnded(HANDOVER& handover) {
    --handover.running;
    WakeAllUnder(handover.lock);
}

bool AwaitPlace(HANDOVER& handover, size_t place) {
    if (handover.ready[place]) return true;
    Acquire(handover.lock);
    handover.awaited = place;
    while (!handover.ready[place] && handover.running > 0) WaitFor(handover.lock);
    handover.awaited = kNoPlace;
    Release(handover.lock);
    return handover.ready[place];
}

void EndPlaces(HANDOVER& handover) {
    handover.next = handover.places;
}
