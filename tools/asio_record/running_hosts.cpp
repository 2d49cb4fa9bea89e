// askRunningHosts on Windows: the pipe of each width's host that runs, opened without starting
// one, checked to be held by this user's process in this logon session, then a hello and the
// "list sessions" request. A host that does not answer within kAnswerWaitMs is given up.
#include "tools/asio_record/host_session_list.h"

#include "ASIOSource/host_protocol/frame_reader.h"
#include "ASIOSource/host_protocol/protocol_client.h"
#include "ASIOSource/host_protocol/protocol_results.h"
#include "ASIOSource/host_transport/host_names.h"
#include "ASIOSource/host_transport/pipe_channel.h"
#include "ASIOSource/host_transport/process_identity.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace host_protocol;
using host_transport::ProcessIdentity;

constexpr DWORD kAnswerWaitMs = 2000;

// The pipe of the running host of `pointerBits`; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
// when none runs. The host's end must be a process of this user and logon session.
HRESULT openRunningHost(uint8_t pointerBits, const ProcessIdentity &own, HANDLE *pipe, DWORD *hostProcessId)
{
    const std::string name = host_transport::hostPipeName(pointerBits, own);
    for (int attempt = 0;; ++attempt) {
        *pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (*pipe != INVALID_HANDLE_VALUE)
            break;
        const DWORD error = GetLastError();
        if (error != ERROR_PIPE_BUSY || attempt > 0 || !WaitNamedPipeA(name.c_str(), kAnswerWaitMs))
            return HRESULT_FROM_WIN32(error);
    }
    ProcessIdentity host;
    HRESULT hr = host_transport::pipeServerIdentity(*pipe, &host);
    if (SUCCEEDED(hr) && (host.userSid != own.userSid || host.logonSession != own.logonSession))
        hr = E_ACCESSDENIED;
    if (FAILED(hr)) {
        CloseHandle(*pipe);
        *pipe = INVALID_HANDLE_VALUE;
        return hr;
    }
    *hostProcessId = host.processId;
    return S_OK;
}

// One connection's hello and request, each answered by the next frame that is no event.
class SessionQuery {
public:
    SessionQuery(HANDLE pipe, const ProcessIdentity &own)
        : m_channel(pipe, nullptr),
          m_client(Hello{own.processId, host_transport::kOwnPointerBits, own.userSid, own.logonSession})
    {
    }

    // The host's sessions, or why they could not be read.
    bool ask(std::vector<SessionEntry> *sessions, std::string *problem)
    {
        if (FAILED(m_channel.open())) {
            *problem = "its pipe could not be read";
            return false;
        }
        // A host that stops answering is left: closing the channel ends the waiting read.
        std::mutex lock;
        std::condition_variable answered;
        bool done = false;
        std::thread patience([&] {
            std::unique_lock<std::mutex> hold(lock);
            if (!answered.wait_for(hold, std::chrono::milliseconds(kAnswerWaitMs), [&] { return done; }))
                m_channel.close();
        });
        const bool read = exchange(sessions, problem);
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        answered.notify_one();
        patience.join();
        return read;
    }

    // Whether the host closed the pipe: one that ends after its linger as it is asked.
    bool hostEnded() const { return m_channel.end() == host_transport::ChannelEnd::peerClosed; }

private:
    bool exchange(std::vector<SessionEntry> *sessions, std::string *problem)
    {
        uint32_t id = 0;
        std::vector<uint8_t> frame = m_client.hello(&id);
        HelloReply hello;
        if (!m_channel.write(frame.data(), frame.size()) || !readReply()) {
            *problem = "it did not answer";
            return false;
        }
        ProtocolResult result = m_client.readHelloReply(m_frames.header(), m_frames.body(), m_frames.bodySize(), &hello);
        if (result != ProtocolResult::ok) {
            *problem = std::string("it refused this program's hello: ") + resultText(result);
            return false;
        }
        if (m_client.agreedMinor() < kListSessionsMinor) {
            *problem = "its protocol version " + std::to_string(hello.hostMajor) + "." + std::to_string(hello.hostMinor) +
                       " has no list of sessions";
            return false;
        }
        frame = m_client.request(ListSessions{}, &id);
        SessionListReply reply;
        if (!m_channel.write(frame.data(), frame.size()) || !readReply()) {
            *problem = "it did not answer the list of sessions";
            return false;
        }
        result = m_client.readReply(m_frames.header(), m_frames.body(), m_frames.bodySize(), id, &reply);
        if (result != ProtocolResult::ok) {
            *problem = std::string("it refused the list of sessions: ") + resultText(result);
            return false;
        }
        *sessions = std::move(reply.sessions);
        return true;
    }

    // The next frame that is no event; false when the channel ended or broke first. Bytes are
    // read one at a time, so that none of a later frame is taken with a reply.
    bool readReply()
    {
        do {
            if (m_frames.state() == FrameReader::State::frameReady)
                m_frames.next();
            uint8_t byte = 0;
            while (m_frames.state() == FrameReader::State::needMore) {
                if (m_channel.read(&byte, 1) != 1)
                    return false;
                m_frames.accept(&byte, 1);
            }
            if (m_frames.state() != FrameReader::State::frameReady)
                return false;
        } while (m_frames.header().type & kEventBit);
        return true;
    }

    host_transport::PipeChannel m_channel;
    ProtocolClient m_client;
    FrameReader m_frames;
};

} // namespace

std::vector<HostSessionList> askRunningHosts(std::vector<std::string> *problems)
{
    std::vector<HostSessionList> hosts;
    ProcessIdentity own;
    if (FAILED(host_transport::currentProcessIdentity(&own))) {
        problems->push_back("this process's user cannot be read, so no session host can be found");
        return hosts;
    }
    for (const uint8_t bits : {uint8_t{64}, uint8_t{32}}) {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        DWORD hostProcessId = 0;
        const HRESULT hr = openRunningHost(bits, own, &pipe, &hostProcessId);
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            continue;
        const std::string which = "the " + std::to_string(bits) + "-bit session host";
        if (FAILED(hr)) {
            problems->push_back(which + (hr == E_ACCESSDENIED ? "'s pipe is held by another user's process"
                                                              : " cannot be reached"));
            continue;
        }
        HostSessionList host;
        host.pointerBits = bits;
        host.hostProcessId = hostProcessId;
        std::string problem;
        SessionQuery query(pipe, own);  // owns the pipe from here on
        if (query.ask(&host.sessions, &problem))
            hosts.push_back(std::move(host));
        else if (!query.hostEnded())
            problems->push_back(which + " (process " + std::to_string(hostProcessId) + ") could not be asked: " +
                                problem);
    }
    return hosts;
}
