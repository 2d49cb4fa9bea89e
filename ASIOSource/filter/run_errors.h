// The filter's side of the engine's failure reports: the HRESULT that names each CaptureError,
// and the last failure with its text, kept for the configuration interface.
#pragma once

#include "ASIOSource/asio/capture_events.h"
#include "platform/platform.h"

#include <mutex>
#include <string>

// The ASIOSOURCE_E_ code of `error`; S_OK for CaptureError::none.
HRESULT captureErrorResult(CaptureError error);

// Written on the thread that starts capture and on the run's monitor thread, read by hosts.
class LastRunError {
public:
    void set(HRESULT result, const char *text);
    HRESULT result() const;
    std::string text() const;

private:
    mutable std::mutex m_mutex;
    HRESULT m_result = S_OK;
    std::string m_text;
};
