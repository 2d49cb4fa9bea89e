// For the tests that run the simulated driver as a crystal 1000 ppm fast with callbacks that
// jitter by +-2 ms, 512 frames at 48000 Hz: its settings for the life of a scope, and the
// length of their runs.
#pragma once

#include "platform/platform.h"

#include <cstdlib>

inline void setEnvironment(const char *name, const char *value)
{
#ifdef _WIN32
    SetEnvironmentVariableA(name, value);
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

class CrystalDriverSettings {
public:
    CrystalDriverSettings()
    {
        for (const Setting &s : kSettings)
            setEnvironment(s.name, s.value);
    }
    ~CrystalDriverSettings()
    {
        for (const Setting &s : kSettings)
            setEnvironment(s.name, nullptr);
    }
    CrystalDriverSettings(const CrystalDriverSettings &) = delete;
    CrystalDriverSettings &operator=(const CrystalDriverSettings &) = delete;

private:
    struct Setting {
        const char *name;
        const char *value;
    };
    static constexpr Setting kSettings[] = {
        {"SIMASIO_CLOCK_OFFSET", "1000"}, {"SIMASIO_JITTER", "2"},           {"SIMASIO_BUFFER_SIZE", "512"},
        {"SIMASIO_SAMPLE_RATE", "48000"}, {"SIMASIO_ACCEPTED_RATES", "48000"},
    };
};

// Seconds per run: FILTER_CLOCK_SECONDS (at least 3), 6 when it is not set; 30 is the full size.
inline double crystalRunSeconds()
{
    const char *text = std::getenv("FILTER_CLOCK_SECONDS");
    const double seconds = text ? std::atof(text) : 0.0;
    return seconds >= 3.0 ? seconds : 6.0;
}
