/*
 * Shows the source's choices in a window of Win32 controls and passes the user's picks to a
 * PropertyPageModel, which does the talking to the filter. The host gives the page its site and
 * object; Activate then builds the window, fills the lists from the model and starts a timer that
 * renews the live line. A changed list marks the page dirty and tells the site. Apply reads the
 * lists back as indexes, hands them to the model and refills the lists from it. A non-null
 * m_window means the page is active, and a second Activate is refused until Deactivate has run.
 */
#ifdef _WIN32
#include "ASIOSource/filter/property_page.h"

#include <algorithm>
#include <cwchar>
#include <new>

namespace {

constexpr wchar_t kPageTitle[] = L"ASIO";
// The page's size in pixels, and its grid: a label column and a control column.
constexpr int kPageWidth = 440;
constexpr int kPageHeight = 214;
constexpr int kMargin = 12;
constexpr int kLabelWidth = 96;
// Controls start at 12 + 96 + 8 = 116, which leaves 440 - 116 - 12 = 312 pixels for their width.
constexpr int kControlLeft = kMargin + kLabelWidth + 8;
constexpr int kControlWidth = kPageWidth - kControlLeft - kMargin;
constexpr int kRowHeight = 32;
constexpr UINT_PTR kLiveTimer = 1;
constexpr UINT kLivePeriodMs = 500;

HWND addControl(HWND parent, const char *type, const char *text, DWORD style, int x, int y, int w, int h, int id)
{
    HWND control = CreateWindowExA(0, type, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_hInst, nullptr);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    return control;
}

// A selected index of -1 leaves the combo without a choice. An empty list disables it.
void fillCombo(HWND combo, const std::vector<std::string> &items, int selected)
{
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string &item : items)
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    EnableWindow(combo, items.empty() ? FALSE : TRUE);
}

// CB_ERR, which is -1, comes back when nothing is selected.
int comboSelection(HWND page, int id)
{
    return static_cast<int>(SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0));
}

// The static initializer runs once, so a failure is remembered and later calls return false as
// well. A class that already exists counts as registered.
bool registerWindowClass()
{
    static const bool registered = [] {
        WNDCLASSA type{};
        type.lpfnWndProc = DefWindowProcA;  // replaced per window by CreateWindowEx's parameter
        type.hInstance = g_hInst;
        type.hCursor = LoadCursor(nullptr, IDC_ARROW);
        type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        type.lpszClassName = kPropertyPageWindowClass;
        return RegisterClassA(&type) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

}  // namespace

// The result is written only on failure and otherwise stays as the caller set it.
CUnknown *WINAPI CSourcePropertyPage::CreateInstance(LPUNKNOWN outer, HRESULT *result)
{
    auto *page = new (std::nothrow) CSourcePropertyPage(outer);
    if (page == nullptr && result != nullptr)
        *result = E_OUTOFMEMORY;
    return page;
}

CSourcePropertyPage::CSourcePropertyPage(LPUNKNOWN outer) : CUnknown(TEXT("ASIO source property page"), outer) {}

CSourcePropertyPage::~CSourcePropertyPage()
{
    // The window goes first, so that no timer tick or command reaches a page that is being
    // destroyed. Without a window Deactivate returns E_UNEXPECTED, which does not matter here.
    Deactivate();
    m_model.detach();
    if (m_site != nullptr)
        m_site->Release();
}

STDMETHODIMP CSourcePropertyPage::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (out == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IPropertyPage))
        return GetInterface(static_cast<IPropertyPage *>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

STDMETHODIMP CSourcePropertyPage::SetPageSite(IPropertyPageSite *site)
{
    // AddRef comes before Release, so that setting the same site again cannot drop its last
    // reference in between.
    if (site != nullptr)
        site->AddRef();
    if (m_site != nullptr)
        m_site->Release();
    m_site = site;
    return S_OK;
}

STDMETHODIMP CSourcePropertyPage::GetPageInfo(PROPPAGEINFO *info)
{
    if (info == nullptr)
        return E_POINTER;
    info->cb = sizeof *info;
    // The title is COM task memory because the caller frees it. The size is in bytes and includes
    // the terminator: 5 characters of 2 bytes make 10. The copy below counts characters, hence its
    // division.
    info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kPageTitle));
    if (info->pszTitle == nullptr)
        return E_OUTOFMEMORY;
    std::wmemcpy(info->pszTitle, kPageTitle, sizeof kPageTitle / sizeof kPageTitle[0]);
    info->size = SIZE{kPageWidth, kPageHeight};
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

// Only the first object is used. A count of 0 tells the page to let go of the filter and needs no
// array. If the window already exists its lists are refilled at once; otherwise Activate fills
// them.
STDMETHODIMP CSourcePropertyPage::SetObjects(ULONG count, IUnknown **objects)
{
    if (count == 0) {
        m_model.detach();
        return S_OK;
    }
    if (objects == nullptr)
        return E_POINTER;
    const HRESULT hr = m_model.attach(objects[0]);
    if (SUCCEEDED(hr) && m_window != nullptr)
        fillLists();
    return hr;
}

STDMETHODIMP CSourcePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL)
{
    if (rect == nullptr)
        return E_POINTER;
    if (m_window != nullptr)
        return E_UNEXPECTED;
    if (!registerWindowClass())
        return E_FAIL;
    // Created without WS_VISIBLE and shown only once the controls exist and are filled.
    // WS_EX_CONTROLPARENT lets keyboard navigation step into the child controls.
    m_window = CreateWindowExA(WS_EX_CONTROLPARENT, kPropertyPageWindowClass, "", WS_CHILD | WS_TABSTOP, rect->left,
                               rect->top, rect->right - rect->left, rect->bottom - rect->top, parent, nullptr, g_hInst,
                               nullptr);
    if (m_window == nullptr)
        return E_FAIL;
    // The page pointer is stored before the procedure is swapped, because windowProcedure looks it
    // up for every message. Messages sent during creation have already gone to DefWindowProcA, the
    // class's procedure.
    SetWindowLongPtrA(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CSourcePropertyPage::windowProcedure));
    createControls();
    fillLists();
    SetTimer(m_window, kLiveTimer, kLivePeriodMs, nullptr);
    ShowWindow(m_window, SW_SHOW);
    return S_OK;
}

STDMETHODIMP CSourcePropertyPage::Deactivate()
{
    if (m_window == nullptr)
        return E_UNEXPECTED;
    KillTimer(m_window, kLiveTimer);
    // With the pointer cleared, messages sent during destruction go to DefWindowProcA instead of
    // the page. DestroyWindow also destroys the child controls.
    SetWindowLongPtrA(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
    m_window = nullptr;
    return S_OK;
}

void CSourcePropertyPage::createControls()
{
    const char *labels[] = {"ASIO driver:", "Channels:", "Output format:"};
    const int ids[] = {kPageDriverList, kPageInputRange, kPageFormatList};
    for (int row = 0; row < 3; ++row) {
        // The rows start at 12, 44 and 76, and the button follows at 108.
        const int y = kMargin + row * kRowHeight;
        addControl(m_window, "STATIC", labels[row], SS_LEFT, kMargin, y + 4, kLabelWidth, 16, -1);
        // The height of 200 includes the list when dropped down, not just the closed box.
        addControl(m_window, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kControlLeft, y,
                   kControlWidth, 200, ids[row]);
    }
    const int buttonY = kMargin + 3 * kRowHeight;
    addControl(m_window, "BUTTON", "Control Panel...", BS_PUSHBUTTON | WS_TABSTOP, kControlLeft, buttonY, 120, 24,
               kPageControlPanel);
    const int liveY = buttonY + kRowHeight + 8;
    addControl(m_window, "STATIC", "", SS_LEFT, kMargin, liveY, kPageWidth - 2 * kMargin, 32, kPageLiveLine);
    addControl(m_window, "STATIC", "", SS_LEFT, kMargin, liveY + 36, kPageWidth - 2 * kMargin, 32, kPageStatusLine);
}

void CSourcePropertyPage::fillLists()
{
    // While this is set markDirty does nothing, so the page's own filling never counts as a user's
    // change.
    m_filling = true;
    fillCombo(GetDlgItem(m_window, kPageDriverList), m_model.drivers(), m_model.selectedDriver());
    // The first input doubles as the index, because range i starts at input i, counted from 0.
    fillCombo(GetDlgItem(m_window, kPageInputRange), m_model.inputRanges(), m_model.firstInput());
    std::vector<std::string> labels;
    for (const PageFormatChoice &choice : m_model.formats())
        labels.push_back(choice.label);
    fillCombo(GetDlgItem(m_window, kPageFormatList), labels, 0);
    SetDlgItemTextA(m_window, kPageLiveLine, m_model.liveLine().c_str());
    m_filling = false;
}

void CSourcePropertyPage::markDirty()
{
    if (m_filling)
        return;
    m_dirty = true;
    if (m_site != nullptr)
        m_site->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void CSourcePropertyPage::showStatus(const std::string &text)
{
    if (m_window != nullptr)
        SetDlgItemTextA(m_window, kPageStatusLine, text.c_str());
}

LRESULT CALLBACK CSourcePropertyPage::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *page = reinterpret_cast<CSourcePropertyPage *>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (page == nullptr)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_COMMAND:
        // Only the notification code is tested, so a change in any of the three lists marks the
        // page dirty.
        if (HIWORD(wParam) == CBN_SELCHANGE) {
            page->markDirty();
            return 0;
        }
        if (LOWORD(wParam) == kPageControlPanel && HIWORD(wParam) == BN_CLICKED) {
            std::string why;
            // The reason is empty on success, which clears an older status text.
            page->m_model.showControlPanel(&why);
            page->showStatus(why);
            return 0;
        }
        break;
    case WM_TIMER:
        if (wParam == kLiveTimer) {
            // The timer renews only this line. The lists are left alone, so a pick not yet applied
            // survives.
            SetDlgItemTextA(window, kPageLiveLine, page->m_model.liveLine().c_str());
            return 0;
        }
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

STDMETHODIMP CSourcePropertyPage::Show(UINT command)
{
    if (m_window == nullptr)
        return E_UNEXPECTED;
    ShowWindow(m_window, static_cast<int>(command));
    return S_OK;
}

STDMETHODIMP CSourcePropertyPage::Move(LPCRECT rect)
{
    if (rect == nullptr)
        return E_POINTER;
    if (m_window == nullptr)
        return E_UNEXPECTED;
    MoveWindow(m_window, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CSourcePropertyPage::IsPageDirty() { return m_dirty ? S_OK : S_FALSE; }

STDMETHODIMP CSourcePropertyPage::Apply()
{
    if (!m_model.attached())
        return E_UNEXPECTED;
    if (!m_dirty || m_window == nullptr)
        return S_OK;
    PageSelection selection;
    // For the driver -1 passes through and means keep the selected one. The other two indexes have
    // no such value, so no selection becomes 0.
    selection.driver = comboSelection(m_window, kPageDriverList);
    selection.format = std::max(0, comboSelection(m_window, kPageFormatList));
    selection.firstInput = std::max(0, comboSelection(m_window, kPageInputRange));
    std::string why;
    const HRESULT hr = m_model.apply(selection, &why);
    // Refilled after a refusal too, so the lists show what the model holds and not the refused
    // picks.
    fillLists();
    showStatus(why);
    if (SUCCEEDED(hr)) {
        m_dirty = false;
        if (m_site != nullptr)
            m_site->OnStatusChange(PROPPAGESTATUS_CLEAN);
    }
    return hr;
}

STDMETHODIMP CSourcePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP CSourcePropertyPage::TranslateAccelerator(MSG *msg)
{
    if (msg == nullptr)
        return E_POINTER;
    // S_OK means the dialog handling consumed the key, such as Tab between controls; S_FALSE
    // leaves the message to the host.
    return m_window != nullptr && IsDialogMessageA(m_window, msg) ? S_OK : S_FALSE;
}
#endif
