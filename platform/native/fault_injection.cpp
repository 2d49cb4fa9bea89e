/*
 * Keeps one table of armed failures, keyed by function name and guarded by one mutex. Tests fill
 * it through failCall, and instrumented functions consult it through injectedFailure, which
 * disarms an entry once it has fired.
 */
#include "platform/native/fault_injection.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/testing.h"

namespace platform::native {
namespace {

struct PendingFailure {
    LONG code;
    int callsToPass;
};

struct FailureTable {
    std::mutex mutex;
    std::map<std::string, PendingFailure, std::less<>> pending;
};

FailureTable &failures()
{
    static FailureTable table;
    return table;
}

} // namespace

bool injectedFailure(const char *function, LONG *code)
{
    FailureTable &table = failures();
    std::lock_guard<std::mutex> hold(table.mutex);
    if (table.pending.empty())
        return false;
    auto found = table.pending.find(std::string_view(function));
    if (found == table.pending.end())
        return false;
    // With callsToPass 2, two calls count it down to 0 and succeed; the third gets the code. Later
    // calls succeed until the function is armed again.
    if (found->second.callsToPass > 0) {
        --found->second.callsToPass;
        return false;
    }
    *code = found->second.code;
    table.pending.erase(found);
    return true;
}

} // namespace platform::native

namespace platform::testing {

void failCall(const std::string &function, LONG code, int callsToPass)
{
    native::FailureTable &table = native::failures();
    std::lock_guard<std::mutex> hold(table.mutex);
    // Arming a function again replaces its entry, including the calls still to pass.
    table.pending[function] = {code, callsToPass};
}

void clearFailures()
{
    native::FailureTable &table = native::failures();
    std::lock_guard<std::mutex> hold(table.mutex);
    table.pending.clear();
}

} // namespace platform::testing
