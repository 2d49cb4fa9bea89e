// asiorecord: records from an ASIO driver through the ASIO source filter into a WAV file.
#include "asiosource/asiosource_version.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "tools/asio_record/record_options.h"
#include "tools/asio_record/recorder.h"
#ifdef _WIN32
#include "tools/asio_record/filter_version.h"
#endif

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
// The Microsoft C runtime declares these POSIX functions with a leading underscore.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

// Exits with 2 when the options do not parse, and with the recorder's own result when it runs.
// Help is tested before version, so with both given only the usage is printed.
int main(int argc, char **argv) {
    RecordOptions options;
    std::string error;
    if (!parseRecordOptions(argc, argv, kSimulatedAsioDriverName, &options, &error)) {
        std::fprintf(stderr, "asiorecord: %s\n%s", error.c_str(), recordUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(recordUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("asiorecord " ASIOSOURCE_VERSION_STRING);
#ifdef _WIN32
        std::puts(registeredFilterVersion().c_str());
#endif
        return 0;
    }
    // The third stream is null when stderr is redirected to a file or pipe, and stderr itself when
    // it is a terminal.
    const RecorderStreams streams{stdout, stderr, isatty(fileno(stderr)) ? stderr : nullptr};
    return runRecorder(options, streams);
}
