/*
 * Queues encoded packets per stream and drops old ones from the front, cutting only at a keyframe
 * so that the rest can be decoded from its start. Pushes, snapshots and queries reach the queue
 * through Lock, which takes the mutex and panics on a poisoned queue. release takes no lock, so it
 * may run only when no other thread uses the backlog.
 */
#include "clip/backlog.hpp"

#include <exception>

#include "base/panic.hpp"

namespace brenvik::clip {

// Holds a backlog's lock; marks the queue poisoned when a panic unwinds through it, and refuses
// a queue that an earlier holder left poisoned.
class StreamBacklog::Lock {
  public:
    explicit Lock(Guarded& g)
        : lock_(g.mutex), queue_(g.queue), unwinding_(std::uncaught_exceptions()) {
        if (queue_.poisoned) {
            lock_.unlock();
            panic("a stream backlog lock is poisoned");
        }
    }
    ~Lock() {
        // A count above the one at construction means an exception is unwinding through this Lock;
        // a Lock made during an earlier unwinding doesn't poison the queue by itself. The mutex is
        // still held here, since members are destroyed after this body.
        if (std::uncaught_exceptions() > unwinding_) queue_.poisoned = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    Queue& queue() { return queue_; }

  private:
    std::unique_lock<std::mutex> lock_;
    Queue& queue_;
    int unwinding_;
};

StreamBacklog::StreamBacklog(ff::StreamParams params, uint32_t seconds)
    : params_(std::move(params)), guarded_(std::make_unique<Guarded>()) {
    const AVRational tb = params_.time_base;
    if (tb.num == 0) panic("stream backlog with a zero time-base numerator");
    // At a time base of 1/90000, 20 seconds give 20 * 90000 / 1 = 1,800,000 ticks.
    guarded_->queue.window = static_cast<int64_t>(seconds) * tb.den / tb.num;
}

StreamBacklog::~StreamBacklog() {
    release();
}

void StreamBacklog::release() {
    params_.codecpar.reset();
    // A moved-from backlog has no Guarded. Repeated calls are expected too: BacklogSet releases
    // its members before their own destructors do.
    if (!guarded_) return;
    auto& packets = guarded_->queue.packets;
    while (!packets.empty()) packets.pop_front();
}

void StreamBacklog::push(ff::PacketPtr packet) {
    Lock lock(*guarded_);
    Queue& q = lock.queue();

    // pts is read before the packet is moved into the queue. The unsigned subtraction wraps where
    // a signed one could overflow on an extreme pts.
    const int64_t cutoff =
        static_cast<int64_t>(static_cast<uint64_t>(packet->pts) - static_cast<uint64_t>(q.window));
    q.packets.emplace_back(std::move(packet));

    // Walk the packets at or before the cutoff; the newest keyframe among them becomes the front.
    size_t keep_from = 0;
    // With a window of 100 and keyframes at 0, 50 and 100, a push at pts 170 gives cutoff 70, so
    // the keyframe at 50 becomes the front. With no keyframe at or before the cutoff, nothing is
    // dropped.
    for (size_t i = 0; i < q.packets.size() && q.packets[i].pts() <= cutoff; ++i)
        if (q.packets[i].is_key()) keep_from = i;
    q.packets.erase(q.packets.begin(), q.packets.begin() + static_cast<ptrdiff_t>(keep_from));
}

std::vector<Packet> StreamBacklog::snapshot() const {
    Lock lock(*guarded_);
    const auto& packets = lock.queue().packets;
    return std::vector<Packet>(packets.begin(), packets.end());
}

uint64_t StreamBacklog::add_bytes(uint64_t total) const {
    Lock lock(*guarded_);
    for (const Packet& p : lock.queue().packets) total += static_cast<uint64_t>(int64_t{p.size()});
    return total;
}

int64_t StreamBacklog::window_ticks() const {
    Lock lock(*guarded_);
    return lock.queue().window;
}

BacklogSet::~BacklogSet() {
    video.release();
    for (StreamBacklog& a : audio) a.release();
}

std::vector<StreamBacklog> make_audio_backlogs(std::vector<ff::StreamParams> params,
                                               const Config& config) {
    std::vector<StreamBacklog> out;
    out.reserve(params.size());
    for (ff::StreamParams& p : params) out.emplace_back(std::move(p), config.backlog.seconds + 4u);
    return out;
}

std::vector<std::vector<Packet>> snapshot_backlogs(std::span<const StreamBacklog> backlogs) {
    std::vector<std::vector<Packet>> out;
    out.reserve(backlogs.size());
    for (const StreamBacklog& b : backlogs) out.push_back(b.snapshot());
    return out;
}

uint64_t add_backlog_bytes(uint64_t total, const StreamBacklog& backlog) {
    return backlog.add_bytes(total);
}

uint64_t total_backlog_bytes(const BacklogSet& set) {
    uint64_t total = add_backlog_bytes(0, set.video);
    for (const StreamBacklog& a : set.audio) total = add_backlog_bytes(total, a);
    return total;
}

}  // namespace brenvik::clip
