#include "ASIOSource/asio/wake_signal.h"

#include "platform/platform.h"

void WakeSignal::post()
{
    // Sequentially consistent with the waiter's flag and its read of the count: either the
    // waiter sees this post, or this side sees it sleeping and wakes it.
    m_posts.fetch_add(1, std::memory_order_seq_cst);
    if (m_sleeping.load(std::memory_order_seq_cst))
        WakeByAddressSingle(&m_posts);
}

void WakeSignal::wait()
{
    uint32_t seen = m_seen;
    m_sleeping.store(true, std::memory_order_seq_cst);
    uint32_t posts = m_posts.load(std::memory_order_seq_cst);
    while (posts == seen) {
        WaitOnAddress(&m_posts, &seen, sizeof seen, INFINITE);
        posts = m_posts.load(std::memory_order_seq_cst);
    }
    m_sleeping.store(false, std::memory_order_relaxed);
    m_seen = posts;
}
