/*
 * Reads a process's user SID and logon session from its access token. Both process-level functions
 * obtain a token, hand it to readTokenIdentity and close it, then record the process id. The
 * output can be partly filled on failure, so callers must go by the HRESULT.
 */
#include "ASIOSource/host_transport/process_identity.h"

#include <sddl.h>

#include <vector>

namespace host_transport {

namespace {

HRESULT lastError() { return HRESULT_FROM_WIN32(GetLastError()); }

HRESULT tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::vector<BYTE> *bytes)
{
    DWORD size = 0;
    // The call without a buffer only asks for the size, which varies with the SID's length; zero
    // means that the query itself failed.
    GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0)
        return lastError();
    bytes->resize(size);
    if (!GetTokenInformation(token, kind, bytes->data(), size, &size))
        return lastError();
    return S_OK;
}

}  // namespace

HRESULT readTokenIdentity(HANDLE token, ProcessIdentity *identity)
{
    std::vector<BYTE> user;
    HRESULT hr;
    if (FAILED(hr = tokenInformation(token, TokenUser, &user)))
        return hr;
    char *sidText = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid, &sidText))
        return lastError();
    identity->userSid = sidText;
    // ConvertSidToStringSidA allocates the text with LocalAlloc, so it is copied and released
    // here.
    LocalFree(sidText);

    // The id's HighPart is signed; the cast through uint32_t below avoids sign extension. HighPart
    // 1 and LowPart 0x2a give 0x10000002a.
    TOKEN_STATISTICS statistics{};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenStatistics, &statistics, sizeof statistics, &size))
        return lastError();
    // The logon session is the token's authentication id.
    identity->logonSession = (static_cast<uint64_t>(static_cast<uint32_t>(statistics.AuthenticationId.HighPart)) << 32) |
                             statistics.AuthenticationId.LowPart;
    return S_OK;
}

HRESULT currentProcessIdentity(ProcessIdentity *identity)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return lastError();
    const HRESULT hr = readTokenIdentity(token, identity);
    CloseHandle(token);
    identity->processId = GetCurrentProcessId();
    return hr;
}

HRESULT processIdentity(DWORD processId, ProcessIdentity *identity)
{
    // The limited query right is enough to open the token, and is granted in more cases than full
    // query access.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return lastError();
    HANDLE token = nullptr;
    HRESULT hr = S_OK;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        // Saved before CloseHandle below can change the thread's last error.
        hr = lastError();
    } else {
        hr = readTokenIdentity(token, identity);
        CloseHandle(token);
    }
    CloseHandle(process);
    identity->processId = processId;
    return hr;
}

}  // namespace host_transport
