// asiocheck: install.cmd's check of one width's installation (see installation_check.h).
//
//   asiocheck [--filter PATH]              every ASIO driver of this width is a capture device
//   asiocheck --registration-failed PATH   why registering PATH failed (after regsvr32 did)
#include "asiosource/asiosource_version.h"
#include "tools/install_check/installation_check.h"

#include <cstdio>
#include <cstring>

namespace {

const char *const kWidth = sizeof(void *) == 8 ? "x64" : "x86";

int usage()
{
    std::fputs("usage: asiocheck [--filter PATH] | --registration-failed PATH | --version\n"
               "  checks that the ASIO source filter is registered and that each ASIO driver of this\n"
               "  program's width is an audio capture device; exit code 0 when so\n",
               stderr);
    return 64;
}

} // namespace

int main(int argc, char **argv)
{
    const char *filter = nullptr;
    const char *failed = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::puts("asiocheck " ASIOSOURCE_VERSION_STRING);
            return 0;
        }
        if (!std::strcmp(argv[i], "--filter") && i + 1 < argc)
            filter = argv[++i];
        else if (!std::strcmp(argv[i], "--registration-failed") && i + 1 < argc)
            failed = argv[++i];
        else
            return usage();
    }
    if (failed)
        return explainRegistrationFailure(failed, kWidth, stdout);

    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::printf("%s: COM cannot be initialised.\n", kWidth);
        return kCheckCannotList;
    }
    const int result = reportInstallation(checkInstallation(filter), kWidth, stdout);
    CoUninitialize();
    return result;
}
