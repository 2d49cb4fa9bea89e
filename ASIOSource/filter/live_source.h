// CLiveSource: the ASIO source filter. One output pin, no input. Leaving the stopped state
// starts capture from the selected ASIO driver; Stop ends it. It reaches driver sessions only
// through the CaptureService it is made with (capture_service.h): its capture record is that
// service's handle for its subscription.
#pragma once

#include "ASIOSource/asio/capture_events.h"
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/asio/capture_service.h"
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "ASIOSource/filter/audio_output_pin.h"
#include "ASIOSource/filter/channel_levels.h"
#include "ASIOSource/filter/driver_clock.h"
#include "ASIOSource/filter/device_persistence.h"
#include "ASIOSource/filter/run_errors.h"
#include "ASIOSource/filter/session_rate_rule.h"
#include "baseclasses/baseclasses.h"
#include "platform/platform.h"

#include <atomic>
#include <string>

class CLiveSource : public CBaseFilter,
                    public IAMFilterMiscFlags,
                    public IPLASIOSourceFilter,
                    public IPLASIOSourceConfig2,
                    public ISpecifyPropertyPages,
                    public IASIOSourceLevels,
                    private CaptureEvents,
                    private SessionRateRule {
public:
    // The creation function of the class-factory table: a filter on the process's sessions
    // (captureService()). The new object holds no reference.
    static CUnknown *WINAPI CreateInstance(LPUNKNOWN outer, HRESULT *result);
    // The same on `sessions`, which outlives the filter.
    static CLiveSource *Create(LPUNKNOWN outer, HRESULT *result, CaptureService &sessions);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void **out) override;

    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    // The filter's own clock is held without a reference: it is part of the filter, and a
    // reference would keep the filter alive through itself.
    STDMETHODIMP SetSyncSource(IReferenceClock *clock) override;

    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    STDMETHODIMP SetDriver(const char *name) override;

    // The name that SetDriver last selected, under the filter lock; empty before.
    std::string selectedDriver();
    // IPLASIOSourceConfig (source_config.cpp).
    STDMETHODIMP SetFirstInputChannel(LONG channel) override;
    STDMETHODIMP GetFirstInputChannel(LONG *channel) override;
    STDMETHODIMP GetDriverFacts(PLASIODriverFacts *facts) override;
    STDMETHODIMP ShowDriverControlPanel() override;
    STDMETHODIMP GetSelectedDriver(char *name, LONG size) override;
    // ISpecifyPropertyPages (property_pages.cpp).
    STDMETHODIMP GetPages(CAUUID *pages) override;
    // IASIOSourceLevels, for the page's meters (property_pages.cpp).
    int STDMETHODCALLTYPE ReadLevels(MeterReading *readings, int capacity, int elapsedMs) override;
    // The clock and the time stamps (clock_config.cpp).
    STDMETHODIMP SetClockOffered(BOOL offered) override;
    STDMETHODIMP GetClockOffered(BOOL *offered) override;
    STDMETHODIMP SetTimeStampMode(LONG mode) override;
    STDMETHODIMP GetTimeStampMode(LONG *mode) override;
    STDMETHODIMP GetClockStatistics(PLASIOClockStatistics *statistics) override;
    STDMETHODIMP GetLastRunError(HRESULT *result, char *text, LONG textBytes) override;
    STDMETHODIMP SetRingDuration(ULONG milliseconds) override;
    STDMETHODIMP GetRingDuration(ULONG *milliseconds) override;
    STDMETHODIMP GetDeliveryStatistics(ASIOSourceDeliveryStatistics *statistics) override;
    // IPLASIOSourceConfig2 (source_config.cpp).
    STDMETHODIMP SetSessionHost(LONG mode) override;
    STDMETHODIMP GetSessionHost(LONG *mode) override;

    // For tests: this filter's capture record and pin.
    CaptureState *captureState() const { return m_capture; }
    CAudioOutputPin *pin() const { return m_pin; }
    CBaseReferenceClock *clock() const { return m_clock; }
    // Why the last start failed or the last run ended (S_OK and "" until then).
    const LastRunError &lastError() const { return m_lastError; }

private:
    CLiveSource(LPUNKNOWN outer, HRESULT *result, CaptureService &sessions);
    ~CLiveSource() override;
    bool constructed() const { return m_capture != nullptr && m_pin != nullptr && m_clock != nullptr; }
    IReferenceClock *ownClock() const { return m_clock; }
    // Keeps what the probe of a newly selected driver read and hands it to the pin.
    void adoptProbe(const DriverInfo &info, bool probed);

    // CaptureEvents: the engine's reports on this filter's runs.
    void captureFailed(CaptureError error, const char *text) override;
    void captureRestarted() override;
    void captureMoved(const char *text) override;
    // SessionRateRule: the rate of the session on the selected driver, for the pin.
    int runningRate() override;
    HRESULT refuseRate(int asked, int running) override;

    CaptureService &m_sessions;
    CaptureState *m_capture = nullptr;
    CAudioOutputPin *m_pin = nullptr;
    // The ring of the last subscription: null when its buffers are pushed on the driver's thread.
    BufferRing *m_subscribedRing = nullptr;
    CCritSec m_lock;
    std::string m_driverName;
    // The clock's source outlives the clock, whose advise thread reads it.
    DriverClockSource m_clockSource;
    CBaseReferenceClock *m_clock = nullptr;
    CDevicePersistence m_persistence{this};
    // The last probe's facts; m_probed is false until a probe succeeded.
    DriverInfo m_facts{};
    bool m_probed = false;
    // The selected driver is installed but its object could not be created: selecting the
    // same name again tries again.
    bool m_creationFailed = false;
    LastRunError m_lastError;
    std::atomic<bool> m_clockOffered{true};
    TimeStampMode m_timeStampMode = TimeStampMode::sampleCount;
    SessionPlace m_sessionPlace = SessionPlace::registryDefault;
    GraphTimeStamps m_stamps{&m_clockSource};
};
