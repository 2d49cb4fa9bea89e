/*
 * Translates the engine's capture failures into the HRESULTs a host sees, and keeps the latest
 * failure with its text. The translation is a stateless switch; the record is shared between
 * threads, so its writer and both readers take the same mutex. Each set replaces the result and
 * the text together.
 */
#include "ASIOSource/filter/run_errors.h"

#include "ASIOSource/filter/asio_source_interfaces.h"

#include <new>

HRESULT captureErrorResult(CaptureError error)
{
    switch (error) {
    case CaptureError::none:
        return S_OK;
    case CaptureError::noDriverSelected:
        return ASIOSOURCE_E_NO_DRIVER_SELECTED;
    case CaptureError::driverListUnavailable:
        return ASIOSOURCE_E_DRIVER_LIST_UNAVAILABLE;
    case CaptureError::driverNotFound:
        return ASIOSOURCE_E_DRIVER_NOT_FOUND;
    case CaptureError::initRefused:
        return ASIOSOURCE_E_INIT_REFUSED;
    case CaptureError::settingsUnreadable:
        return ASIOSOURCE_E_SETTINGS_UNREADABLE;
    case CaptureError::buffersRefused:
        return ASIOSOURCE_E_BUFFERS_REFUSED;
    case CaptureError::startRefused:
        return ASIOSOURCE_E_START_REFUSED;
    case CaptureError::unsupportedSampleType:
        return ASIOSOURCE_E_UNSUPPORTED_SAMPLE_TYPE;
    case CaptureError::driverInUse:
        return ASIOSOURCE_E_DRIVER_IN_USE;
    case CaptureError::rateRefused:
        return ASIOSOURCE_E_RATE_REFUSED;
    case CaptureError::formatChanged:
        return ASIOSOURCE_E_FORMAT_CHANGED;
    case CaptureError::driverSilent:
        return ASIOSOURCE_E_DRIVER_SILENT;
    case CaptureError::rateInUse:
        return ASIOSOURCE_E_RATE_IN_USE;
    case CaptureError::notBesideOthers:
        return ASIOSOURCE_E_NOT_BESIDE_OTHERS;
    case CaptureError::tooManyRestarts:
        return ASIOSOURCE_E_TOO_MANY_RESTARTS;
    case CaptureError::hostEnded:
        return ASIOSOURCE_E_HOST_ENDED;
    }
    // The switch has no default, so a compiler that warns of unhandled enumerators can point at a
    // new CaptureError; a value without a case ends here.
    return E_FAIL;
}

void LastRunError::set(HRESULT result, const char *text)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_result = result;
    try {
        // A std::string must not be assigned a null pointer, so null becomes empty text.
        m_text = text != nullptr ? text : "";
    } catch (const std::bad_alloc &) {
        // The result is already stored; clearing keeps an older failure's text from standing
        // beside it.
        m_text.clear();
    }
}

HRESULT LastRunError::result() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_result;
}

// Returns a copy made under the lock, which a later set cannot change.
std::string LastRunError::text() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_text;
}
