/*
 * Names threads and runs work on a thread with a chosen stack size, which std::thread cannot set,
 * hence the pthread calls. Name and work travel in one heap object that the new thread takes over;
 * it names itself before it runs the work. The full name stays in a thread-local string, while the
 * system gets the shortened copy.
 */
#include "base/spawn.hpp"

#include <algorithm>
#include <memory>

#include <pthread.h>

namespace vesk::base {

namespace {

// Linux allows 16 bytes including the terminating zero.
constexpr std::size_t kOsNameBytes = 15;

// Empty on a thread that never passed through enter_named_thread; current_thread_name then asks
// the system.
thread_local std::string t_thread_name;

struct ThreadStart {
    std::string name;
    std::function<void()> fn;
};

void* thread_start(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    detail::enter_named_thread(std::move(start->name));
    start->fn();
    return nullptr;
}

}  // namespace

namespace detail {

void enter_named_thread(std::string name) {
    const std::string os_name = os_thread_name(name);
    (void)pthread_setname_np(pthread_self(), os_name.c_str());  // failure only loses the name
    t_thread_name = std::move(name);
}

}  // namespace detail

std::string os_thread_name(std::string_view name) {
    // If bytes 14 and 15 form one character, n starts at 15, finds a continuation byte there and
    // drops to 14.
    std::size_t n = std::min(name.size(), kOsNameBytes);
    // Step back over continuation bytes (10xxxxxx) so no character is split.
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    return std::string(name.substr(0, n));
}

std::string current_thread_name() {
    if (!t_thread_name.empty())
        return t_thread_name;
    char buffer[kOsNameBytes + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0)
        return {};
    return buffer;
}

Result<> run_on_thread(std::string name, std::size_t stack_bytes, std::function<void()> fn) {
    // Built first, because name is moved away below.
    const std::string error_prefix = "spawn " + name + ": ";
    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0)
        return fail(error_prefix + std::system_category().message(rc));
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(fn)});
    if (rc == 0) {
        // Ownership stays here until creation succeeds, so a failure still frees the object.
        rc = pthread_create(&thread, &attr, thread_start, start.get());
        if (rc == 0)
            (void)start.release();  // the thread owns it now
    }
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return fail(error_prefix + std::system_category().message(rc));
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace vesk::base
