// CSourcePropertyPage: the filter's property page, a window of Win32 controls built in code
// over PropertyPageModel. Hosts reach it through the filter's ISpecifyPropertyPages and show
// it with OleCreatePropertyFrame. Windows only: the native build has no windows.
#pragma once

#ifdef _WIN32
#include "ASIOSource/filter/property_page_model.h"
#include "baseclasses/baseclasses.h"

// The page window's class, and its controls' ids, by which hosts and tests find them.
inline constexpr char kPropertyPageWindowClass[] = "PLASIOSourcePropertyPage";
enum PropertyPageControl : int {
    kPageDriverList = 1001,
    kPageInputRange = 1002,
    kPageFormatList = 1003,
    kPageControlPanel = 1004,
    kPageLiveLine = 1005,
    kPageStatusLine = 1006,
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
    void createControls();
    void fillLists();
    void markDirty();
    void showStatus(const std::string &text);

    PropertyPageModel m_model;
    IPropertyPageSite *m_site = nullptr;
    HWND m_window = nullptr;
    bool m_dirty = false;
    bool m_filling = false;
};
#endif
