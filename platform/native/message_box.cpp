// MessageBoxA has no window natively: it writes the text to standard error,
// records the call for tests and answers IDOK.

#include <cstdio>
#include <mutex>

#include "platform/native/user.h"
#include "platform/testing.h"

namespace {

struct MessageBoxLog {
    std::mutex mutex;
    std::vector<platform::testing::MessageBoxCall> calls;
    platform::testing::MessageBoxHandler handler;
};

// Never destroyed: a box shown from a detached thread may still be recording its call while
// the process runs its static destructors.
MessageBoxLog &messageBoxLog()
{
    static MessageBoxLog *log = new MessageBoxLog;
    return *log;
}

} // namespace

extern "C" {

int WINAPI MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    platform::testing::MessageBoxCall call{lpText != nullptr ? lpText : "", lpCaption != nullptr ? lpCaption : "",
                                           uType};
    platform::testing::MessageBoxHandler handler;
    {
        MessageBoxLog &log = messageBoxLog();
        std::lock_guard<std::mutex> hold(log.mutex);
        log.calls.push_back(call);
        handler = log.handler;
    }
    // The handler may block, as a modal box would; it runs outside the lock.
    if (handler)
        return handler(call);
    std::fprintf(stderr, "%s: %s\n", call.caption.c_str(), call.text.c_str());
    return IDOK;
}

} // extern "C"

namespace platform::testing {

std::vector<MessageBoxCall> messageBoxCalls()
{
    MessageBoxLog &log = messageBoxLog();
    std::lock_guard<std::mutex> hold(log.mutex);
    return log.calls;
}

void clearMessageBoxCalls()
{
    MessageBoxLog &log = messageBoxLog();
    std::lock_guard<std::mutex> hold(log.mutex);
    log.calls.clear();
}

void setMessageBoxHandler(MessageBoxHandler handler)
{
    MessageBoxLog &log = messageBoxLog();
    std::lock_guard<std::mutex> hold(log.mutex);
    log.handler = std::move(handler);
}

} // namespace platform::testing
