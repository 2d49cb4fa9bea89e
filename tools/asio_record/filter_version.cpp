/*
 * Finds the DLL registered for the filter's COM class and reads the product version from that
 * file's version resource. The registry lookup runs first, and an empty path from it ends the
 * search. Failures come back as text to print, not as error codes.
 */
#include "tools/asio_record/filter_version.h"

#include "ASIOSource/filter/asio_source_interfaces.h"
#include "platform/platform.h"

#include <vector>

namespace {

// The InprocServer32 path of CLSID_ASIOSource; empty when the class is not registered.
std::string registeredPath() {
    // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
    WCHAR clsid[40] = {};
    if (!StringFromGUID2(CLSID_ASIOSource, clsid, 40)) return std::string();
    std::string key = "CLSID\\";
    // The GUID string is plain ASCII, so narrowing each character loses nothing.
    for (const WCHAR *c = clsid; *c; ++c) key.push_back(static_cast<char>(*c));
    key += "\\InprocServer32";
    char path[MAX_PATH] = {};
    LONG bytes = sizeof path;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), path, &bytes) != ERROR_SUCCESS) return std::string();
    return path;
}

}  // namespace

std::string registeredFilterVersion() {
    const std::string path = registeredPath();
    if (path.empty()) return "ASIOSource.dll: not registered (run install.cmd)";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    std::vector<char> block(size);
    char *text = nullptr;
    UINT length = 0;
    // The query leaves text pointing into block, so the version is copied into the result while
    // block still lives. A size of 0 skips both calls.
    if (size && GetFileVersionInfoA(path.c_str(), 0, size, block.data()) &&
        VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void **>(&text),
                       &length) &&
        text && length)
        return "ASIOSource.dll " + std::string(text) + " (" + path + ")";
    return "ASIOSource.dll: no version resource (" + path + ")";
}
