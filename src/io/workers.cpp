#include "io/workers.h"

#include <new>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace {

const size_t kNoPlace = static_cast<size_t>(-1);
const unsigned char kReady = 1;
const unsigned char kSkipped = 2;
const unsigned char kFailed = 3;
const unsigned char kBegun = 4;
const unsigned char kUnderway = 5;
const unsigned char kAbandoned = 6;

// How long the taking thread sleeps at a time, so that it hears an interrupt.
const std::chrono::milliseconds kAwaitSlice{50};

bool IsFinal(unsigned char state) {
    return state == kReady || state == kSkipped || state == kFailed;
}

}  // namespace

HANDOVER::HANDOVER(size_t places)
    : places_(places), state_(new std::atomic<unsigned char>[places]), awaited_(kNoPlace) {
    for (size_t place = 0; place < places; ++place) state_[place] = 0;
}

void HANDOVER::Wake(size_t place) {
    // The taking thread says which place it sleeps for before it looks at it, and this looks
    // after the state is set: one of the two sees the other.
    if (awaited_ == place) {
        const std::lock_guard<std::mutex> held(lock_);
        wake_.notify_all();
    }
}

void HANDOVER::Mark(size_t place, unsigned char state) {
    // A place the taking thread gave up stays given up.
    unsigned char was = state_[place];
    while (was != kAbandoned && !state_[place].compare_exchange_weak(was, state)) {
    }
    if (was != kAbandoned) Wake(place);
}

bool HANDOVER::Begin(size_t place) {
    unsigned char pending = 0;
    return state_[place].compare_exchange_strong(pending, kBegun);
}

void HANDOVER::Underway(size_t place) {
    unsigned char begun = kBegun;
    if (state_[place].compare_exchange_strong(begun, kUnderway)) Wake(place);
}

void HANDOVER::TakeAll(const std::function<void(size_t place)>& each) {
    for (;;) {
        const size_t place = next_++;
        if (place >= places_) return;
        if (Interrupted()) {
            Stop();
            Mark(place, kSkipped);
            return;
        }
        try {
            each(place);
        } catch (const std::bad_alloc&) {
            // The job ends at this place, as on one thread: no worker takes another.
            Stop();
            Mark(place, kFailed);
            return;
        }
        Mark(place, kReady);
    }
}

AWAITED HANDOVER::Await(size_t place) {
    for (;;) {
        const unsigned char state = state_[place];
        if (IsFinal(state)) break;
        if (Interrupted()) {
            const auto now = std::chrono::steady_clock::now();
            if (!stopping_) {
                stopping_ = true;
                stopBy_ = now + kStopGrace;
            }
            if (now >= stopBy_) {
                if (state == kUnderway) return AWAITED::underway;
                unsigned char pending = 0;
                if (state == 0 && state_[place].compare_exchange_strong(pending, kAbandoned)) {
                    return AWAITED::abandoned;
                }
                if (state == 0) continue;  // a worker began it just now
            }
        }
        std::unique_lock<std::mutex> held(lock_);
        awaited_ = place;
        const bool changed = wake_.wait_for(
            held, kAwaitSlice, [&] { return state_[place] != state || running_ == 0; });
        awaited_ = kNoPlace;
        if (changed && state_[place] == state && running_ == 0) break;
    }
    switch (state_[place]) {
        case kReady:
            return AWAITED::ready;
        case kSkipped:
            return AWAITED::skipped;
        case kFailed:
            return AWAITED::failed;
        default:
            return AWAITED::gone;
    }
}

bool HANDOVER::AllEndedWithin(std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> held(lock_);
    return wake_.wait_for(held, grace, [&] { return running_ == 0; });
}

void HANDOVER::Stop() {
    next_ = places_;
}

void HANDOVER::WorkerBegins() {
    const std::lock_guard<std::mutex> held(lock_);
    ++running_;
}

void HANDOVER::WorkerEnds() {
    const std::lock_guard<std::mutex> held(lock_);
    --running_;
    wake_.notify_all();
}

bool StartThread(std::thread& thread, size_t memory, std::function<void()> body) {
    if (!MemoryFor(kThreadStackBytes + memory + kMemoryLeftToTheJob)) return false;
    try {
        thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error&) {
        return false;  // the system gives no more threads
    } catch (const std::bad_alloc&) {
        return false;  // nor the memory for another
    }
}

WORKER_GROUP::WORKER_GROUP(HANDOVER& handover, int count, const std::function<void()>& body)
    : handover_(handover) {
    if (count < 2) return;
    try {
        threads_.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return;  // the taking thread does every place itself
    }
    for (int worker = 0; worker < count; ++worker) {
        handover.WorkerBegins();
        std::thread thread;
        const bool started = StartThread(thread, kWorkerMemory, [&handover, body] {
            try {
                body();
            } catch (const std::bad_alloc&) {
                // Before it took a place: the places go to the others.
            }
            handover.WorkerEnds();
        });
        if (!started) {
            handover.WorkerEnds();
            break;
        }
        threads_.push_back(std::move(thread));  // within what was reserved: it cannot throw
    }
}

WORKER_GROUP::~WORKER_GROUP() {
    Join();
}

bool WORKER_GROUP::JoinWithin(std::chrono::milliseconds grace) {
    handover_.Stop();
    if (!handover_.AllEndedWithin(grace)) return false;
    Join();
    return true;
}

void WORKER_GROUP::Join() {
    handover_.Stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}
