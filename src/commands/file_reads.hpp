#pragma once

// Calls that read a file are answered from the blocking pool: no command thread waits
// while a read lasts, since a drive that does not answer can hold a read for minutes
// and the page's other calls share those threads. One read per key runs at a time: a
// call for a key whose read is under way waits for that read's outcome rather than
// starting another beside it. The reads under way are bounded; past the bound a call
// is refused with a sentence rather than holding one more thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "shell/later_answer.hpp"

namespace vesk::commands {

inline constexpr std::string_view kTooManyReads =
    "Too many files are still being read. Try again once their drive answers.";

template <class T>
class FileReads {
  public:
    static constexpr std::size_t kMaxReads = 64;
    using Read = std::function<base::Result<T>()>;
    using Done = std::function<void(const base::Result<T>&)>;

    // Runs `read` on the blocking pool (through `later`, which the pool's refusals
    // answer) unless a read of `key` is under way; `done` then runs with the outcome,
    // on the read's thread. A read that throws leaves its waiters unanswered, which
    // rejects their calls. Fails with kTooManyReads past the bound.
    base::Result<void> join(const std::string& key, const shell::LaterAnswer& later, Read read,
                            Done done) {
        std::uint64_t serial = 0;
        {
            std::lock_guard lock(shared_->mu);
            if (auto it = shared_->flights.find(key); it != shared_->flights.end()) {
                it->second.waiting.push_back(std::move(done));
                return {};
            }
            if (shared_->flights.size() >= kMaxReads)
                return base::fail(std::string(kTooManyReads));
            serial = ++shared_->serial;
            Flight& flight = shared_->flights[key];
            flight.serial = serial;
            flight.waiting.push_back(std::move(done));
        }
        auto ender = std::make_shared<Ender>(shared_, key, serial);
        later.on_blocking([ender, read = std::move(read)] {
            const base::Result<T> outcome = read();
            for (const Done& d : ender->take())
                d(outcome);
        });
        return {};
    }

    // Reads under way (for tests).
    std::size_t under_way() const {
        std::lock_guard lock(shared_->mu);
        return shared_->flights.size();
    }

  private:
    struct Flight {
        std::uint64_t serial = 0;
        std::vector<Done> waiting;
    };
    struct Shared {
        mutable std::mutex mu;  // guards the members below
        std::unordered_map<std::string, Flight> flights;
        std::uint64_t serial = 0;
    };
    // Ends its flight when the read is done, or when the read never ran or threw (the
    // pool's task went): the key is free again either way.
    class Ender {
      public:
        Ender(std::shared_ptr<Shared> shared, std::string key, std::uint64_t serial)
            : shared_(std::move(shared)), key_(std::move(key)), serial_(serial) {}
        Ender(const Ender&) = delete;
        Ender& operator=(const Ender&) = delete;
        ~Ender() { (void)take(); }

        std::vector<Done> take() {
            std::vector<Done> waiting;
            std::lock_guard lock(shared_->mu);
            auto it = shared_->flights.find(key_);
            if (it != shared_->flights.end() && it->second.serial == serial_) {
                waiting = std::move(it->second.waiting);
                shared_->flights.erase(it);
            }
            return waiting;
        }

      private:
        std::shared_ptr<Shared> shared_;
        std::string key_;
        std::uint64_t serial_;
    };

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vesk::commands
