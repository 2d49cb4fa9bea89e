/*
 * Turns the session lists that hosts report into text: the full report of hosts, sessions and
 * subscribers, and a one-line notice of the other processes on a given driver. Both work only on
 * the lists passed in and contact no host themselves. Outside Windows the query defined here
 * returns an empty list, which makes the report say that no host runs and leaves the notice empty.
 */
#include "tools/asio_record/host_session_list.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdio>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using host_protocol::SessionEntry;
using host_protocol::SubscriberEntry;

// A value outside the four formats falls through the switch and prints as "?".
const char *formatName(OutputSampleFormat format)
{
    switch (format) {
    case OutputSampleFormat::int16:
        return "16-bit";
    case OutputSampleFormat::int24:
        return "24-bit";
    case OutputSampleFormat::int32:
        return "32-bit";
    case OutputSampleFormat::float32:
        return "float";
    }
    return "?";
}

// Inputs are counted from 1, as drivers' panels and the property page show them.
std::string inputRange(const SubscriberEntry &subscriber)
{
    // firstInput counts from 0. With firstInput 2 and inputCount 2, first is 3 and last is 2 + 2 =
    // 4, giving "inputs 3-4".
    const int32_t first = subscriber.firstInput + 1;
    const int32_t last = subscriber.firstInput + subscriber.inputCount;
    return subscriber.inputCount == 1 ? "input " + std::to_string(first)
                                      : "inputs " + std::to_string(first) + "-" + std::to_string(last);
}

// Builds the session's line and one indented line for each subscriber. A sample rate of 0 or less
// selects the "not running" form, which leaves out rate and buffer size.
std::string describeSession(const SessionEntry &session)
{
    // One buffer serves every line in turn. snprintf cuts a line that does not fit to 511
    // characters and still terminates it.
    char line[512];
    const size_t count = session.subscribers.size();
    if (session.sampleRate > 0)
        std::snprintf(line, sizeof line, "  \"%s\": %.0f Hz, %d frames per buffer, %zu subscriber%s\n",
                      session.driverName.c_str(), session.sampleRate, static_cast<int>(session.bufferFrames), count,
                      count == 1 ? "" : "s");
    else
        std::snprintf(line, sizeof line, "  \"%s\": not running, %zu subscriber%s\n", session.driverName.c_str(), count,
                      count == 1 ? "" : "s");
    // Copied before the loop below overwrites the buffer.
    std::string text = line;
    for (const SubscriberEntry &subscriber : session.subscribers) {
        std::snprintf(line, sizeof line,
                      "    process %lu (%d-bit): %s, %s, buffers captured %lld, delivered %lld, dropped %lld\n",
                      static_cast<unsigned long>(subscriber.processId), static_cast<int>(subscriber.pointerBits),
                      inputRange(subscriber).c_str(), formatName(subscriber.outputFormat),
                      static_cast<long long>(subscriber.captured), static_cast<long long>(subscriber.delivered),
                      static_cast<long long>(subscriber.dropped));
        text += line;
    }
    return text;
}

} // namespace

std::string describeSessions(const std::vector<HostSessionList> &hosts)
{
    // No host at all has its own sentence; a host without sessions is still listed, with "0
    // sessions".
    if (hosts.empty())
        return "No session host runs: no driver is shared.\n";
    std::string text;
    for (const HostSessionList &host : hosts) {
        const size_t count = host.sessions.size();
        text += "Session host (" + std::to_string(host.pointerBits) + "-bit, process " +
                std::to_string(host.hostProcessId) + "): " + std::to_string(count) + " session" +
                (count == 1 ? "" : "s") + "\n";
        for (const SessionEntry &session : host.sessions)
            text += describeSession(session);
    }
    return text;
}

std::string sharingNotice(const std::vector<HostSessionList> &hosts, const std::string &driver,
                          uint32_t ownProcessId)
{
    // Ids in the order they are first met, each once: a process that subscribes twice, or in two
    // hosts, counts as one program. The driver name must match exactly, including case.
    std::vector<uint32_t> others;
    for (const HostSessionList &host : hosts)
        for (const SessionEntry &session : host.sessions)
            if (session.driverName == driver)
                for (const SubscriberEntry &subscriber : session.subscribers)
                    if (subscriber.processId != ownProcessId &&
                        std::find(others.begin(), others.end(), subscriber.processId) == others.end())
                        others.push_back(subscriber.processId);
    if (others.empty())
        return std::string();
    // One id gives "1 other program (process 12)", two give "2 other programs (processes 12, 34)";
    // the return adds the closing parenthesis.
    std::string text = "Sharing \"" + driver + "\" with " + std::to_string(others.size()) + " other program" +
                       (others.size() == 1 ? " (process " : "s (processes ");
    for (size_t i = 0; i < others.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(others[i]);
    return text + ")";
}

uint32_t ownProcessId()
{
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<uint32_t>(getpid());
#endif
}

#ifndef _WIN32
// The native platform has no named pipes, and so no session host.
std::vector<HostSessionList> askRunningHosts(std::vector<std::string> *)
{
    // The caller's list of problems is left untouched, since no host was asked.
    return {};
}
#endif
