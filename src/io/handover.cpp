#include "io/handover.h"

namespace {

const size_t kNoPlace = static_cast<size_t>(-1);
const unsigned char kReady = 1;
const unsigned char kSkipped = 2;

void WakeAllUnder(LOCK* lock) {
    Acquire(lock);
    WakeAll(lock);
    Release(lock);
}

}  // namespace

HANDOVER::HANDOVER(size_t places, LOCK* lock)
    : places(places), lock(lock), state(new std::atomic<unsigned char>[places]), awaited(kNoPlace) {
    for (size_t place = 0; place < places; ++place) state[place] = 0;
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

namespace {

void MarkPlace(HANDOVER& handover, size_t place, unsigned char state) {
    // The taking thread says which place it sleeps for before it looks at it, and this looks
    // after the state is set: one of the two sees the other.
    handover.state[place] = state;
    if (handover.awaited == place) WakeAllUnder(handover.lock);
}

}  // namespace

bool TakePlace(HANDOVER& handover, size_t& place) {
    place = handover.next++;
    if (place >= handover.places) return false;
    if (!Interrupted()) return true;
    SkipPlace(handover, place);
    return false;
}

void PlaceReady(HANDOVER& handover, size_t place) {
    MarkPlace(handover, place, kReady);
}

void SkipPlace(HANDOVER& handover, size_t place) {
    MarkPlace(handover, place, kSkipped);
}

void WorkerEnded(HANDOVER& handover) {
    --handover.running;
    WakeAllUnder(handover.lock);
}

AWAITED AwaitResult(HANDOVER& handover, size_t place) {
    if (handover.state[place] == 0) {
        Acquire(handover.lock);
        handover.awaited = place;
        while (handover.state[place] == 0 && handover.running > 0) WaitFor(handover.lock);
        handover.awaited = kNoPlace;
        Release(handover.lock);
    }
    const unsigned char state = handover.state[place];
    return state == kReady ? AWAITED::ready : state == kSkipped ? AWAITED::skipped : AWAITED::gone;
}

bool AwaitPlace(HANDOVER& handover, size_t place) {
    return AwaitResult(handover, place) == AWAITED::ready;
}

void EndPlaces(HANDOVER& handover) {
    handover.next = handover.places;
}
