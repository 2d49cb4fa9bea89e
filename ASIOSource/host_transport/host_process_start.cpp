/*
 * Launches the host executable through CreateProcessA with a handle list that narrows inheritance
 * to the null device. startHostProcess first looks for the file, then has a NullStandardHandles
 * object fill the startup information, and tries the launch at most twice. That object must
 * outlive the launch, because the startup structure points at its attribute list and the list
 * points at its handle. Failures come back as an HRESULT with a sentence that quotes the system's
 * error or names the absent path.
 */
#include "ASIOSource/host_transport/host_process_start.h"

#include <vector>

namespace host_transport {

namespace {

// The null device, inheritable, as the child's three standard handles: the only handle the
// child inherits, since the attribute list names no other.
class NullStandardHandles {
public:
    NullStandardHandles()
    {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        m_null = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
    }
    ~NullStandardHandles()
    {
        // A non-empty vector stands for an initialised list, which is why prepare() empties it
        // again when initialisation fails.
        if (m_attributes.size())
            DeleteProcThreadAttributeList(attributes());
        if (m_null != INVALID_HANDLE_VALUE)
            CloseHandle(m_null);
    }
    NullStandardHandles(const NullStandardHandles &) = delete;
    NullStandardHandles &operator=(const NullStandardHandles &) = delete;

    // Fills `startup` to hand down the null device and nothing else.
    bool prepare(STARTUPINFOEXA *startup)
    {
        if (m_null == INVALID_HANDLE_VALUE)
            return false;
        SIZE_T size = 0;
        // With no list to fill, this call is expected to fail and only reports the bytes needed
        // for one attribute.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0)
            return false;
        m_attributes.resize(size);
        if (!InitializeProcThreadAttributeList(attributes(), 1, 0, &size)) {
            m_attributes.clear();
            return false;
        }
        // The list keeps the address of m_null, not the handle's value, so the member must stay in
        // place until the process is created.
        if (!UpdateProcThreadAttribute(attributes(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &m_null, sizeof m_null,
                                       nullptr, nullptr))
            return false;
        startup->StartupInfo.cb = sizeof *startup;
        startup->StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup->StartupInfo.hStdInput = startup->StartupInfo.hStdOutput = startup->StartupInfo.hStdError = m_null;
        startup->lpAttributeList = attributes();
        return true;
    }

private:
    LPPROC_THREAD_ATTRIBUTE_LIST attributes() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_attributes.data()); }

    HANDLE m_null = INVALID_HANDLE_VALUE;
    std::vector<BYTE> m_attributes;
};

}  // namespace

std::string systemErrorText(DWORD error)
{
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text, nullptr);
    std::string result = "error " + std::to_string(error);
    if (length > 0) {
        std::string message(text, length);
        // System messages end in a full stop and a line break; in English, code 5 becomes "error
        // 5: Access is denied".
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
            message.pop_back();
        result += ": " + message;
    }
    return result;
}

HRESULT startHostProcess(const std::string &path, PROCESS_INFORMATION *process, std::string *reason)
{
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        *reason = "the session host program is missing: " + path;
        return HRESULT_FROM_WIN32(error == ERROR_PATH_NOT_FOUND ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    }
    NullStandardHandles handles;
    STARTUPINFOEXA startup{};
    if (!handles.prepare(&startup)) {
        const DWORD error = GetLastError();
        *reason = "the session host's standard handles cannot be prepared (" + systemErrorText(error) + ")";
        return HRESULT_FROM_WIN32(error);
    }
    // The quotes keep a path with spaces as one argument; the string is a writable local because
    // CreateProcessA takes a non-const command line.
    std::string commandLine = "\"" + path + "\"";
    // In its own folder, the host keeps no client's folder in use.
    const std::string folder = path.substr(0, path.find_last_of("\\/") + 1);
    // The host serves every program of the user: it must not end with the job of the one
    // that started it, where that job lets it leave.
    const auto create = [&](DWORD flags) {
        // Inheritance must be TRUE for the handle list to work; the list then limits it to the
        // null device.
        return CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                              CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | flags, nullptr,
                              folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, process);
    };
    // Only ERROR_ACCESS_DENIED, the answer of a job that forbids breakaway, leads to a second try
    // without the flag; any other error fails at once. The code read below is that of the last
    // attempt made.
    if (!create(CREATE_BREAKAWAY_FROM_JOB) && (GetLastError() != ERROR_ACCESS_DENIED || !create(0))) {
        const DWORD error = GetLastError();
        *reason = "the session host program could not be started: " + path + " (" + systemErrorText(error) + ")";
        return HRESULT_FROM_WIN32(error);
    }
    // The thread handle is not needed again; process->hProcess stays open and is the caller's to
    // close.
    CloseHandle(process->hThread);
    return S_OK;
}

}  // namespace host_transport
