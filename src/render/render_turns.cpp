/*
 * Hands a limited number of turns to renders in the order they asked. A caller's Place goes into
 * the queue with a callback, and start_waiters trades it for a Turn once running_ is below limit_;
 * dropping the Turn calls leave, which starts the next waiter. One mutex guards the counts and the
 * queue. It is not recursive, so callbacks run, and held Places and Turns are dropped, only after
 * it is released.
 */
#include "render/render_turns.hpp"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

namespace vesk::render {

std::size_t processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask comes first because the process may be confined to fewer processors than
    // the machine has. The fallback can report 0, hence its floor of 1.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t render_turn_limit(std::size_t processors) {
    // 3 processors give 1 and 4 give 2; the test also keeps the unsigned subtraction from wrapping
    // below 2.
    return processors > 3 ? processors - 2 : 1;
}

RenderTurns::Turn::~Turn() {
    if (turns_ != nullptr)
        turns_->leave();
}

RenderTurns::Turn& RenderTurns::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        // Ending the turn held so far may run a waiter's callback on this thread.
        if (turns_ != nullptr)
            turns_->leave();
        turns_ = std::exchange(other.turns_, nullptr);
    }
    return *this;
}

RenderTurns::Place::~Place() {
    if (turns_ != nullptr)
        turns_->release_place();
}

RenderTurns::Place& RenderTurns::Place::operator=(Place&& other) noexcept {
    if (this != &other) {
        if (turns_ != nullptr)
            turns_->release_place();
        turns_ = std::exchange(other.turns_, nullptr);
    }
    return *this;
}

RenderTurns::RenderTurns(std::size_t limit, std::size_t max_waiting)
    : limit_(std::max<std::size_t>(limit, 1)), max_waiting_(max_waiting) {}

std::optional<RenderTurns::Place> RenderTurns::take_place() {
    std::lock_guard lock(mu_);
    // Counts places held, not queue entries, so one taken but not yet passed to ask counts too.
    // With a max_waiting of 0 even wait gets nothing, though turns are free.
    if (closed_ || places_ >= max_waiting_)
        return std::nullopt;
    ++places_;
    return Place(*this);
}

void RenderTurns::ask(Place place, Start start) {
    (void)enqueue(std::move(place), std::move(start));
}

std::uint64_t RenderTurns::enqueue(Place place, Start start) {
    std::optional<Waiter> refused;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mu_);
        ticket = next_ticket_++;
        if (closed_)
            refused.emplace(Waiter{ticket, std::move(place), std::move(start)});
        else
            queue_.push_back(Waiter{ticket, std::move(place), std::move(start)});
    }
    if (refused) {
        Start none = std::move(refused->start);
        refused.reset();  // its place goes (outside the lock: the place takes it)
        none(std::nullopt);
        return ticket;
    }
    start_waiters();
    return ticket;
}

void RenderTurns::start_waiters() {
    for (;;) {
        std::optional<Waiter> next;
        {
            std::lock_guard lock(mu_);
            if (closed_ || queue_.empty() || running_ >= limit_)
                return;
            next.emplace(std::move(queue_.front()));
            // The front's place was moved out, so popping it does not call release_place, which
            // would lock mu_ again.
            queue_.pop_front();
            // Counted under the lock that checked the limit, so two threads can't both take the
            // last free turn.
            ++running_;
        }
        Turn turn(*this);
        Start start = std::move(next->start);
        next.reset();  // the place goes as the turn comes
        // A callback that drops its turn at once runs leave, and with it start_waiters, inside
        // this call; the loop then reads the counts afresh.
        start(std::move(turn));
    }
}

bool RenderTurns::withdraw(std::uint64_t ticket) {
    std::optional<Waiter> taken;
    {
        std::lock_guard lock(mu_);
        auto it = std::find_if(queue_.begin(), queue_.end(),
                               [&](const Waiter& w) { return w.ticket == ticket; });
        if (it == queue_.end())
            return false;
        taken.emplace(std::move(*it));
        // The place was moved out above, so closing the gap in the queue releases none under the
        // lock.
        queue_.erase(it);
    }
    taken.reset();
    start_waiters();  // the next in line may be free to start now
    return true;
}

std::optional<RenderTurns::Turn> RenderTurns::wait(std::stop_token stop) {
    if (stop.stop_requested())
        return std::nullopt;
    auto place = take_place();
    if (!place)
        return std::nullopt;
    struct Slot {
        std::mutex mu;
        std::condition_variable_any given;
        bool done = false;
        std::optional<Turn> turn;
    };
    auto slot = std::make_shared<Slot>();
    // With a turn free this callback runs before enqueue returns; `done` keeps that, and the wait
    // below ends at once.
    const std::uint64_t ticket = enqueue(std::move(*place), [slot](std::optional<Turn> turn) {
        std::lock_guard lock(slot->mu);
        slot->turn = std::move(turn);
        slot->done = true;
        slot->given.notify_all();
    });
    std::unique_lock lock(slot->mu);
    slot->given.wait(lock, stop, [&] { return slot->done; });
    if (!slot->done) {
        lock.unlock();
        // False means the waiter has left the queue, started or closed, so its callback is sure to
        // fill the slot.
        if (withdraw(ticket))
            return std::nullopt;
        lock.lock();  // started meanwhile: take the turn and give it back
        slot->given.wait(lock, [&] { return slot->done; });
    }
    std::optional<Turn> turn = std::move(slot->turn);
    lock.unlock();
    // A turn that came along with a stop is dropped here and passes to the next waiter.
    if (stop.stop_requested())
        return std::nullopt;
    return turn;
}

void RenderTurns::close() {
    std::deque<Waiter> waiting;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        // Taking the whole queue lets the callbacks run without the lock; turns already running go
        // on.
        waiting.swap(queue_);
    }
    for (Waiter& w : waiting) {
        Start none = std::move(w.start);
        { const Place gone = std::move(w.place); }
        none(std::nullopt);
    }
}

void RenderTurns::set_limit(std::size_t limit) {
    {
        std::lock_guard lock(mu_);
        // Lowering the limit ends no turn: with 3 running and a limit of 2, the next starts when 1
        // is left.
        limit_ = std::max<std::size_t>(limit, 1);
    }
    start_waiters();
}

std::size_t RenderTurns::limit() const {
    std::lock_guard lock(mu_);
    return limit_;
}

std::size_t RenderTurns::running() const {
    std::lock_guard lock(mu_);
    return running_;
}

std::size_t RenderTurns::waiting() const {
    std::lock_guard lock(mu_);
    return places_;
}

void RenderTurns::leave() {
    {
        std::lock_guard lock(mu_);
        --running_;
    }
    start_waiters();
}

void RenderTurns::release_place() {
    std::lock_guard lock(mu_);
    --places_;
}

}  // namespace vesk::render
