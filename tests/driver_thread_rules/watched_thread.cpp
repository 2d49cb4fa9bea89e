#include "tests/driver_thread_rules/watched_thread.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kOtherNumbersKept = 16;

// Installs, on the calling thread only, a filter that passes each of its system calls to the
// returned listener. -errno when it cannot.
int installFilter()
{
    sock_filter everyCall[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF)};
    sock_fprog program{static_cast<unsigned short>(sizeof everyCall / sizeof everyCall[0]), everyCall};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -errno;
    const long listener = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    return listener >= 0 ? static_cast<int>(listener) : -errno;
}

enum class FutexKind { none, wake, wait };

FutexKind futexKind(const seccomp_data &call)
{
#ifdef SYS_futex_waitv
    if (call.nr == SYS_futex_waitv)
        return FutexKind::wait;
#endif
    if (call.nr != SYS_futex)
        return FutexKind::none;
    switch (call.args[1] & FUTEX_CMD_MASK) {
    case FUTEX_WAKE:
        return FutexKind::wake;
    case FUTEX_WAIT:
    case FUTEX_WAIT_BITSET:
    case FUTEX_LOCK_PI:
    case FUTEX_LOCK_PI2:
    case FUTEX_TRYLOCK_PI:
    case FUTEX_WAIT_REQUEUE_PI:
        return FutexKind::wait;
    default:
        return FutexKind::none;
    }
}

}  // namespace

std::string WatchedThread::run(const std::function<void(WatchedThread &)> &body, RuleCounts *counts)
{
    WatchedThread watched;
    // The listener, or -errno when the filter could not be installed; unset until then.
    constexpr int kUnset = -1000000;
    std::atomic<int> listener{kUnset};
    // The supervisor is waiting before the filter exists: from then on every system call of the
    // watched thread waits for its answer. The watched thread hands the listener over through
    // an atomic, since any other way would be a system call that nobody answers yet.
    std::thread supervisor([&] {
        int fd;
        while ((fd = listener.load()) == kUnset)
            std::this_thread::yield();
        if (fd >= 0)
            watched.supervise(fd);
    });
    std::thread thread([&] {
        const int fd = installFilter();
        listener.store(fd);
        if (fd >= 0)
            body(watched);
    });
    thread.join();
    watched.m_watchedEnded.store(true);
    supervisor.join();

    const int fd = listener.load();
    if (fd < 0)
        return std::string("a seccomp filter with user notification cannot be installed here (") +
               std::strerror(-fd) + "): the driver thread's system calls cannot be counted";
    close(fd);
    counts->heapCalls = watched.m_calls.heap;
    counts->lockCalls = watched.m_calls.locks + watched.m_waits.load();
    counts->futexWakes = watched.m_wakes.load();
    counts->otherSystemCalls = watched.m_others.load();
    counts->otherNumbers = watched.m_otherNumbers;
    counts->sections = watched.m_sections;
    return {};
}

void WatchedThread::supervise(int listener)
{
    m_otherNumbers.reserve(kOtherNumbersKept);
    for (;;) {
        pollfd ready{listener, POLLIN, 0};
        const int polled = poll(&ready, 1, 20);
        if (polled < 0 && errno != EINTR)
            return;
        if (polled <= 0 || (ready.revents & POLLIN) == 0) {
            // Hung up: the watched thread and its filter are gone.
            if ((ready.revents & (POLLHUP | POLLERR)) != 0 || (polled == 0 && m_watchedEnded.load()))
                return;
            continue;
        }
        seccomp_notif call;
        std::memset(&call, 0, sizeof call);
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
            continue;  // interrupted, or the caller went away
        // The watched thread waits in this call until it is answered, so the flag says where
        // it made the call.
        if (m_counting.load(std::memory_order_seq_cst)) {
            switch (futexKind(call.data)) {
            case FutexKind::wake:
                m_wakes.fetch_add(1);
                break;
            case FutexKind::wait:
                m_waits.fetch_add(1);
                break;
            case FutexKind::none:
                m_others.fetch_add(1);
                if (m_otherNumbers.size() < kOtherNumbersKept)
                    m_otherNumbers.push_back(static_cast<long>(call.data.nr));
                break;
            }
        }
        seccomp_notif_resp answer;
        std::memset(&answer, 0, sizeof answer);
        answer.id = call.id;
        answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
}

bool threadWaitsInFutex(pid_t thread)
{
    if (thread == 0)
        return false;
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    char text[32] = {};
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    const std::string futex = std::to_string(SYS_futex) + " ";
    return length > 0 && std::string(text).rfind(futex, 0) == 0;
}

std::string systemCallNumbers(const std::vector<long> &numbers)
{
    std::string text;
    for (long number : numbers)
        text += " " + std::to_string(number);
    return text;
}
