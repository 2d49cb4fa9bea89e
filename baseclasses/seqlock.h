#pragma once
// SeqLock<T>: a value that one writer at a time publishes without waiting and any number of
// readers copy without locking. A reader that overlaps a write retries. The value is kept in
// atomic words, so that concurrent copies are well defined (and clean under ThreadSanitizer).
// Writers must be serialised by the caller (one thread, or a mutex of their own).

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <class T>
class SeqLock {
    static_assert(std::is_trivially_copyable_v<T>, "a SeqLock copies its value word by word");

public:
    SeqLock() { store(T{}); }
    explicit SeqLock(const T &value) { store(value); }

    void store(const T &value)
    {
        uint64_t words[kWords] = {};
        std::memcpy(words, &value, sizeof(T));
        // Release stores throughout (no fences, which ThreadSanitizer cannot follow): a reader
        // that sees any word of this value also sees the odd count stored before it.
        const uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
        m_sequence.store(sequence + 1, std::memory_order_relaxed);
        for (size_t i = 0; i < kWords; ++i)
            m_words[i].store(words[i], std::memory_order_release);
        m_sequence.store(sequence + 2, std::memory_order_release);
    }

    // Word by word straight into the value that is returned: a copy from a buffer of words into
    // it would read with wider loads what was just stored word by word, which the processor
    // cannot forward from its store buffer, and that stall cost a reader more than the rest of
    // its load.
    T load() const
    {
        T value;
        unsigned char *bytes = reinterpret_cast<unsigned char *>(&value);
        for (;;) {
            const uint32_t before = m_sequence.load(std::memory_order_acquire);
            if (before & 1u)
                continue;
            for (size_t i = 0; i + 1 < kWords; ++i) {
                const uint64_t word = m_words[i].load(std::memory_order_acquire);
                std::memcpy(bytes + i * 8, &word, 8);
            }
            const uint64_t last = m_words[kWords - 1].load(std::memory_order_acquire);
            std::memcpy(bytes + (kWords - 1) * 8, &last, sizeof(T) - (kWords - 1) * 8);
            if (m_sequence.load(std::memory_order_relaxed) == before)
                break;
        }
        return value;
    }

private:
    static constexpr size_t kWords = (sizeof(T) + 7) / 8;
    std::atomic<uint32_t> m_sequence{0};
    std::atomic<uint64_t> m_words[kWords];
};
