#include "ASIOSource/host_transport/host_launcher.h"

#include "ASIOSource/asio/driver_routes.h"
#include "ASIOSource/host_transport/host_names.h"
#include "ASIOSource/host_transport/host_process_start.h"
#include "ASIOSource/host_transport/host_program_contract.h"
#include "ASIOSource/host_transport/pipe_channel.h"

namespace host_transport {

namespace {

// Between two attempts to reach a host that is starting.
constexpr DWORD kRetryMs = 20;

// One attempt: S_OK with the pipe, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when no host
// listens, another failure when the pipe is there but cannot be used.
HRESULT openPipe(const std::string &name, DWORD waitMs, HANDLE *pipe)
{
    for (;;) {
        *pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (*pipe != INVALID_HANDLE_VALUE)
            return S_OK;
        const DWORD error = GetLastError();
        // Every instance is taken for a moment: the host makes the next one as it accepts.
        if (error != ERROR_PIPE_BUSY || !WaitNamedPipeA(name.c_str(), waitMs))
            return HRESULT_FROM_WIN32(error == ERROR_PIPE_BUSY ? ERROR_SEM_TIMEOUT : error);
    }
}

HRESULT checkHost(HANDLE pipe, const ProcessIdentity &own, HostPipe *link, std::string *reason)
{
    ProcessIdentity host;
    const HRESULT hr = pipeServerIdentity(pipe, &host);
    if (FAILED(hr)) {
        *reason = "the session host's process cannot be identified";
        return hr;
    }
    if (host.userSid != own.userSid || host.logonSession != own.logonSession) {
        *reason = "the session host's pipe is held by another user's process";
        return E_ACCESSDENIED;
    }
    link->pipe = pipe;
    link->hostProcessId = host.processId;
    return S_OK;
}

HRESULT connectChecked(const std::string &name, const ProcessIdentity &own, DWORD waitMs, HostPipe *link,
                       std::string *reason)
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HRESULT hr = openPipe(name, waitMs, &pipe);
    if (FAILED(hr)) {
        *reason = "the session host's pipe cannot be opened (" + systemErrorText(HRESULT_CODE(hr)) + ")";
        return hr;
    }
    if (FAILED(hr = checkHost(pipe, own, link, reason)))
        CloseHandle(pipe);
    return hr;
}

}  // namespace

HRESULT callingModuleFolder(std::string *folder)
{
    folder->clear();
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&callingModuleFolder), &module))
        return HRESULT_FROM_WIN32(GetLastError());
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    if (length == 0 || length == sizeof path)
        return length == 0 ? HRESULT_FROM_WIN32(GetLastError()) : HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::string file(path, length);
    const size_t slash = file.find_last_of("\\/");
    *folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    return S_OK;
}

HRESULT connectToHost(uint8_t pointerBits, const std::string &folder, DWORD startWaitMs, HostPipe *link,
                      std::string *reason)
{
    *link = HostPipe{};
    reason->clear();
    ProcessIdentity own;
    HRESULT hr = currentProcessIdentity(&own);
    if (FAILED(hr)) {
        *reason = "this process's user cannot be read";
        return hr;
    }
    const std::string name = hostPipeName(pointerBits, own);
    hr = connectChecked(name, own, startWaitMs, link, reason);
    if (hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return hr;

    PROCESS_INFORMATION process{};
    const std::string path = folder + kHostProgramFile;
    if (FAILED(hr = startHostProcess(path, &process, reason)))
        return hr;
    const ULONGLONG deadline = GetTickCount64() + startWaitMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        hr = connectChecked(name, own, left, link, reason);
        if (hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            break;
        DWORD exitCode = STILL_ACTIVE;
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(process.hProcess, &exitCode)) {
            if (exitCode != static_cast<DWORD>(kHostExitAnotherInstance)) {
                *reason = "the session host ended as it started, with exit code " + std::to_string(exitCode);
                hr = E_FAIL;
                break;
            }
            // Another host held the name: one started at the same time, whose pipe comes
            // soon, or one that was just ending after its linger, so that this one is
            // started again.
            CloseHandle(process.hProcess);
            if (FAILED(hr = startHostProcess(path, &process, reason)))
                return hr;
        }
        if (left == 0) {
            *reason = "the session host did not answer within " + std::to_string(startWaitMs) + " ms";
            // A host that answers later serves whoever comes then, or ends after its linger.
            hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
            break;
        }
        Sleep(kRetryMs < left ? kRetryMs : left);
    }
    CloseHandle(process.hProcess);
    if (SUCCEEDED(hr)) {
        reason->clear();
        link->started = true;
    }
    return hr;
}

}  // namespace host_transport
