// CSourcePropertyPage: the filter's property page, a window of Win32 controls built in code
// over PropertyPageModel. Hosts reach it through the filter's ISpecifyPropertyPages and show
// it with OleCreatePropertyFrame. Windows only: the native build has no windows.
//
// The page lays itself out for the DPI of its window (GetDpiForWindow where the system has it,
// the screen's LOGPIXELSY otherwise): its font and every box are scaled from a 96-DPI grid, and
// each text box is as tall as the lines it holds in that font. A timer of the window's thread
// refreshes the meters about ten times a second and the live lines twice a second; the levels
// come from the pin's delivery thread through the filter (IASIOSourceLevels), never from the
// driver's.
#pragma once

#ifdef _WIN32
#include "ASIOSource/filter/property_page_model.h"
#include "baseclasses/baseclasses.h"

// The page window's class, and its controls' ids, by which hosts and tests find them.
inline constexpr char kPropertyPageWindowClass[] = "PLASIOSourcePropertyPage";
inline constexpr char kLevelMetersWindowClass[] = "PLASIOSourceLevelMeters";
enum PropertyPageControl : int {
    kPageDriverList = 1001,
    kPageInputRange = 1002,
    kPageFormatList = 1003,
    kPageControlPanel = 1004,
    kPageLiveLine = 1005,
    kPageStatusLine = 1006,
    kPageRunErrorLine = 1007,
    // The meters' window; its text gives each channel's peak and RMS in dBFS
    // ("1: peak -12.0 dB, RMS -15.0 dB; 2: ..."), empty before a level was delivered.
    kPageLevelMeters = 1008,
};

class CSourcePropertyPage final : public CUnknown, public IPropertyPage {
public:
    static CUnknown *WINAPI CreateInstance(LPUNKNOWN outer, HRESULT *result);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void **out) override;

    STDMETHODIMP SetPageSite(IPropertyPageSite *site) override;
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO *info) override;
    STDMETHODIMP SetObjects(ULONG count, IUnknown **objects) override;
    STDMETHODIMP Show(UINT command) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override;
    // The filter's refusal when it cannot take the choices; the status line says why.
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR helpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG *msg) override;

private:
    explicit CSourcePropertyPage(LPUNKNOWN outer);
    ~CSourcePropertyPage() override;
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK metersProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void createControls();
    void fillLists();
    // The Channels list for the format the list shows now, picked or applied.
    void fillInputRanges();
    // The timer: the meters, and the live and error lines when their text changed.
    void refreshLive();
    void paintMeters(HWND meters, HDC dc);
    void markDirty();
    void showStatus(const std::string &text);

    PropertyPageModel m_model;
    int m_dpi = 96;
    HFONT m_font = nullptr;
    MeterReading m_readings[BlockLevels::kMaxChannels] = {};
    int m_meteredChannels = 0;
    DWORD m_lastRefresh = 0;
    unsigned m_ticks = 0;
    IPropertyPageSite *m_site = nullptr;
    HWND m_window = nullptr;
    bool m_dirty = false;
    bool m_filling = false;
};
#endif
