// OpenFile, for the one use our code has: OF_EXIST, the test that a file
// exists. Other actions are refused with ERROR_NOT_SUPPORTED.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/native/fault_injection.h"
#include "platform/native/kernel.h"

namespace {

constexpr UINT actionFlags = OF_PARSE | OF_DELETE | OF_VERIFY | OF_CANCEL | OF_CREATE | OF_PROMPT | OF_REOPEN;

HFILE fail(LPOFSTRUCT ofs, DWORD error)
{
    if (ofs != nullptr)
        ofs->nErrCode = static_cast<WORD>(error);
    SetLastError(error);
    return HFILE_ERROR;
}

std::string fullPath(const char *name)
{
    if (name[0] == '/')
        return name;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return name;
    return std::string(cwd) + "/" + name;
}

DWORD errorOfErrno(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

} // namespace

extern "C" {

HFILE WINAPI OpenFile(LPCSTR lpFileName, LPOFSTRUCT lpReOpenBuff, UINT uStyle)
{
    LONG failure = 0;
    if (platform::native::injectedFailure("OpenFile", &failure))
        return fail(lpReOpenBuff, static_cast<DWORD>(failure));
    if (lpFileName == nullptr || lpReOpenBuff == nullptr)
        return fail(lpReOpenBuff, ERROR_INVALID_PARAMETER);
    lpReOpenBuff->cBytes = sizeof(OFSTRUCT);
    lpReOpenBuff->fFixedDisk = 1;
    if ((uStyle & OF_EXIST) == 0 || (uStyle & actionFlags) != 0)
        return fail(lpReOpenBuff, ERROR_NOT_SUPPORTED);

    // The full path has to fit in szPathName, as on Windows.
    std::string path = fullPath(lpFileName);
    if (path.size() >= sizeof lpReOpenBuff->szPathName)
        return fail(lpReOpenBuff, ERROR_INVALID_DATA);
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return fail(lpReOpenBuff, errorOfErrno(errno));
    if (S_ISDIR(status.st_mode))
        return fail(lpReOpenBuff, ERROR_ACCESS_DENIED);
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return fail(lpReOpenBuff, errorOfErrno(errno));
    close(descriptor);

    std::memcpy(lpReOpenBuff->szPathName, path.c_str(), path.size() + 1);
    lpReOpenBuff->nErrCode = 0;
    // The file is closed again; the result only says that it exists.
    return 1;
}

} // extern "C"
