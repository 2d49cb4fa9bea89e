/*
 * Takes and drops the exclusive claim on a driver name, with one implementation per platform
 * behind the same two functions. The claim's field doubles as the held flag: claimDevice fills it
 * only once the claim is certain, and releaseDevice sets it back to empty, so repeating either
 * call changes nothing.
 */
#include "drivers/simulated_asio/device_claim.h"

#include "platform/platform.h"

#include <string>

#ifndef _WIN32
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>
#endif

#ifdef _WIN32

bool claimDevice(const char *driverName, DeviceClaim *claim) {
    if (claim->object != nullptr) return true;
    const std::string name = std::string("Local\\SimulatedAsioDriver ") + driverName;
    HANDLE object = CreateMutexA(nullptr, FALSE, name.c_str());
    if (object == nullptr) return false;
    // An existing mutex still yields a valid handle, which has to be closed here or it would keep
    // the name alive after its holder is gone.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(object);
        return false;
    }
    claim->object = object;
    return true;
}

void releaseDevice(DeviceClaim *claim) {
    if (claim->object == nullptr) return;
    CloseHandle(static_cast<HANDLE>(claim->object));
    claim->object = nullptr;
}

#else

namespace {

std::string lockFilePath(const char *driverName) {
    Dl_info self = {};
    const bool found = dladdr(reinterpret_cast<void *>(&claimDevice), &self) != 0 && self.dli_fname != nullptr;
    const std::string module = found ? self.dli_fname : "";
    std::string name;
    for (const char *c = driverName; *c != '\0'; ++c) {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
        // Anything but an ASCII letter or digit becomes an underscore, so a slash cannot alter the
        // path: "A/B 1" gives "A_B_1".
        name += plain ? *c : '_';
    }
    char unique[64];
    std::snprintf(unique, sizeof unique, "%u-%zx", static_cast<unsigned>(getuid()), std::hash<std::string>()(module));
    const char *directory = std::getenv("TMPDIR");
    if (directory == nullptr || *directory == '\0') directory = "/tmp";
    return std::string(directory) + "/simulated-asio-" + unique + "-" + name + ".lock";
}

}  // namespace

bool claimDevice(const char *driverName, DeviceClaim *claim) {
    if (claim->lockFile >= 0) return true;
    // A link planted at the name in the shared directory is not followed.
    const int file = open(lockFilePath(driverName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) return false;
    int locked;
    do {
        locked = flock(file, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        close(file);
        return false;
    }
    claim->lockFile = file;
    return true;
}

void releaseDevice(DeviceClaim *claim) {
    if (claim->lockFile < 0) return;
    // The file itself stays on disk; deleting it would let a later open create and lock a new file
    // while another process still holds the old one.
    close(claim->lockFile);
    claim->lockFile = -1;
}

#endif
