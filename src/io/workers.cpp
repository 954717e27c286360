#include "io/workers.h"

#include <new>
#include <system_error>

#include "platform/platform.h"

namespace {

const size_t kNoPlace = static_cast<size_t>(-1);
const unsigned char kReady = 1;
const unsigned char kSkipped = 2;
const unsigned char kFailed = 3;

}  // namespace

HANDOVER::HANDOVER(size_t places)
    : places_(places), state_(new std::atomic<unsigned char>[places]), awaited_(kNoPlace) {
    for (size_t place = 0; place < places; ++place) state_[place] = 0;
}

void HANDOVER::Mark(size_t place, unsigned char state) {
    // The taking thread says which place it sleeps for before it looks at it, and this looks
    // after the state is set: one of the two sees the other.
    state_[place] = state;
    if (awaited_ == place) {
        const std::lock_guard<std::mutex> held(lock_);
        wake_.notify_all();
    }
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
    if (state_[place] == 0) {
        std::unique_lock<std::mutex> held(lock_);
        awaited_ = place;
        wake_.wait(held, [&] { return state_[place] != 0 || running_ == 0; });
        awaited_ = kNoPlace;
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

WORKER_GROUP::WORKER_GROUP(HANDOVER& handover, int count, const std::function<void()>& body)
    : handover_(handover) {
    if (count < 2) return;
    for (int worker = 0; worker < count; ++worker) {
        handover.WorkerBegins();
        try {
            threads_.emplace_back([&handover, body] {
                try {
                    body();
                } catch (const std::bad_alloc&) {
                    // Before it took a place: the places go to the others.
                }
                handover.WorkerEnds();
            });
        } catch (const std::system_error&) {
            handover.WorkerEnds();  // the system gives no more threads
            break;
        } catch (const std::bad_alloc&) {
            handover.WorkerEnds();  // nor the memory for another
            break;
        }
    }
}

WORKER_GROUP::~WORKER_GROUP() {
    Join();
}

void WORKER_GROUP::Join() {
    handover_.Stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}
