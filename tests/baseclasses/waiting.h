#pragma once
// For tests in which another thread waits: how long to give it, and a way to end the wait if
// the code under test fails to, so that a failing test reports instead of hanging.

#include <chrono>
#include <functional>
#include <utility>

// Long enough for a waiting call to have reached its wait, so that one that has not returned
// by then is taken to be waiting. Only the strength of a check depends on it, never its result.
constexpr std::chrono::milliseconds kSettle{50};
// How long a wait that should end is given to end.
constexpr std::chrono::seconds kPatience{10};

// Runs `rescue` at the end of the scope. Declare it after the future or thread it protects, so
// that it runs first.
class Rescue {
public:
    explicit Rescue(std::function<void()> rescue) : m_rescue(std::move(rescue)) {}
    ~Rescue() { m_rescue(); }
    Rescue(const Rescue &) = delete;
    Rescue &operator=(const Rescue &) = delete;

private:
    std::function<void()> m_rescue;
};
