#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

// A counting semaphore, for bounding work in flight (the terminal lets at most
// four chunks of host output wait for its render queue). Waits are measured in
// real time, never on an injected clock: a semaphore waits for other threads,
// not for delayed work.
//
// A signal wakes a thread only when one sleeps: the standard library's
// semaphore makes a system call on every signal that finds the count at zero,
// which a producer kept at the bound makes it do for every unit.
class DispatchSemaphore {
public:
    // A semaphore whose `wait` first spins for up to `spin` before it sleeps,
    // yielding the processor between looks: a unit that comes back within
    // that time then costs its signaller no system call, and its waiter no
    // wake-up, which on a busy machine can come milliseconds late (for a
    // producer that a busy consumer hands units back to every so often). A
    // wait that outlasted the spin makes the next one sleep at once, until a
    // wait is short again: units that come back slowly are not spun for.
    explicit DispatchSemaphore(std::ptrdiff_t value, std::chrono::nanoseconds spin = {})
        : count_(value), spin_(spin) {}

    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    void wait() {
        if (tryWait()) return;
        if (spin_.count() <= 0) {
            sleep(std::nullopt);
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!spinsOut_.load(std::memory_order_relaxed) && spinFor(start + spin_)) return;
        sleep(std::nullopt);
        spinsOut_.store(std::chrono::steady_clock::now() - start > spin_, std::memory_order_relaxed);
    }
    bool tryWait() {
        // Sequentially consistent: a sleeper's look at the count comes after
        // its count in sleepers_.
        std::ptrdiff_t count = count_.load();
        while (count > 0)
            if (count_.compare_exchange_weak(count, count - 1)) return true;
        return false;
    }
    // True when a unit was taken before the timeout ran out.
    bool waitFor(std::chrono::nanoseconds timeout) {
        return tryWait() || sleep(std::chrono::steady_clock::now() + timeout);
    }
    void signal() {
        // Sequentially consistent with the sleeper's count: either a sleeper
        // about to wait sees this unit, or this signal sees the sleeper.
        count_.fetch_add(1);
        if (sleepers_.load() == 0) return;
        std::lock_guard lock(mutex_);
        changed_.notify_one();
    }

private:
    // Sleeps, counted among the sleepers, until a unit is taken or `until`
    // (if any) has passed; true when a unit was taken.
    bool sleep(std::optional<std::chrono::steady_clock::time_point> until) {
        std::unique_lock lock(mutex_);
        sleepers_.fetch_add(1);
        const auto take = [this] { return tryWait(); };
        bool taken = true;
        if (until)
            taken = changed_.wait_until(lock, *until, take);
        else
            changed_.wait(lock, take);
        sleepers_.fetch_sub(1);
        return taken;
    }

    // Looks for a unit between yields of the processor. A waiter woken by
    // the thread it waits for tends to be placed on that thread's processor;
    // on a busy machine, a spin that kept it would take the very time the
    // signaller needs to hand the unit back (a flood's writer so halved its
    // render queue's share). A yield costs nothing when no one else wants it.
    bool spinFor(std::chrono::steady_clock::time_point until) {
        for (;;) {
            for (int i = 0; i < 16; ++i) {
                if (tryWait()) return true;
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::yield();
        }
    }

    std::atomic<std::ptrdiff_t> count_;
    std::atomic<int> sleepers_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::nanoseconds spin_;
    // The last wait that slept outlasted the spin.
    std::atomic<bool> spinsOut_{false};
};
