/*
 * Shows the filter's settings and live meters on an OLE property page built from plain Win32
 * windows. SetObjects attaches m_model to the filter; Activate creates the window and its controls
 * and fills them from the model; Apply hands the picks back to the model and fills the lists
 * again. A 100 ms timer reads levels into m_readings, which the meters window then paints, and
 * less often refreshes the text lines. Both window procedures find their page through the window's
 * user data and use default handling while that is null. The font and the timer last from Activate
 * to Deactivate, and the controls depend on the font throughout.
 */
#ifdef _WIN32
#include "ASIOSource/filter/property_page.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <new>

namespace {

constexpr wchar_t kPageTitle[] = L"ASIO";
// The page's grid at 96 DPI, scaled to the window's: a label column and a control column,
// and below them the live lines, the last run's error, the status line and the meters.
constexpr int kPageWidth = 500;
constexpr int kMargin = 12;
constexpr int kLabelWidth = 96;
constexpr int kRowGap = 6;
constexpr int kFontPoints = 8;
// The text boxes' heights in lines: the live box has a line per figure and one for a wrap.
constexpr int kLiveLines = 4;
constexpr int kRunErrorLines = 2;
constexpr int kStatusLines = 2;
// The meters: a row per channel, as tall as this at most; more channels share the height.
constexpr int kMeterRowHeight = 12;
constexpr int kMeterRowsShown = 8;
constexpr UINT_PTR kLiveTimer = 1;
constexpr UINT kLivePeriodMs = 100;
// The live and error lines ask the filter for its figures, which may wait for its lock: every
// fifth tick is often enough for them.
constexpr int kTicksPerLiveLine = 5;

// MulDiv rounds to the nearest pixel: 12 at 144 DPI gives 18, and 5 at 120 DPI gives 6 (from
// 6.25).
int scaled(int pixelsAt96, int dpi) { return MulDiv(pixelsAt96, dpi, 96); }

// The DPI of `window` (null: the screen's). GetDpiForWindow is looked up at run time, since
// systems before it lack it; the screen's LOGPIXELSY is the answer there.
int dpiOf(HWND window)
{
    using DpiForWindow = UINT(WINAPI *)(HWND);
    // Looked up once and kept, so a system without the function costs one failed lookup. The
    // intermediate cast to a plain function pointer type converts FARPROC without a
    // mismatched-signature warning.
    static const DpiForWindow dpiForWindow = [] {
        HMODULE user = GetModuleHandleA("user32.dll");
        FARPROC found = user != nullptr ? GetProcAddress(user, "GetDpiForWindow") : nullptr;
        return reinterpret_cast<DpiForWindow>(reinterpret_cast<void (*)()>(found));
    }();
    int dpi = 0;
    if (window != nullptr && dpiForWindow != nullptr)
        dpi = static_cast<int>(dpiForWindow(window));
    // Reached without a window, without the function, or when it answered 0. If no screen context
    // can be had either, 96 stands in, so callers never scale by zero.
    if (dpi <= 0) {
        HDC screen = GetDC(nullptr);
        dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
        if (screen != nullptr)
            ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? dpi : 96;
}

// The negative height asks for a character height instead of a cell height: 8 points at 96 DPI is
// 8 * 96 / 72, rounded to 11, so -11 is passed. The caller owns the font and must delete it.
HFONT pageFont(int dpi)
{
    return CreateFontA(-MulDiv(kFontPoints, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       "MS Shell Dlg 2");
}

// The height of one line of `font`, leading included.
int lineHeight(HFONT font)
{
    HDC dc = GetDC(nullptr);
    // The previous font goes back into the context before its release, so that the caller's font
    // is not left selected and can be deleted.
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return metrics.tmHeight + metrics.tmExternalLeading;
}

// The page's layout at one DPI, in that DPI's pixels.
struct PageLayout {
    int margin, labelWidth, width, line, row, combo, button, controlLeft, controlWidth;
    int liveTop, liveHeight, errorTop, errorHeight, statusTop, statusHeight, metersTop, metersHeight, height;
};

// Stacks the page from top to bottom, each block starting where the one above ends plus a gap, so
// a changed height moves everything below it. At 96 DPI with a 13-pixel line: rows are 27 apart,
// the live lines start at 126, the error at 182, the status at 212, the meters at 244, and the
// page is 369 high.
PageLayout layoutFor(int dpi, int line)
{
    PageLayout l{};
    l.margin = scaled(kMargin, dpi);
    l.labelWidth = scaled(kLabelWidth, dpi);
    l.width = scaled(kPageWidth, dpi);
    l.line = line;
    l.combo = line + scaled(8, dpi);
    l.row = l.combo + scaled(kRowGap, dpi);
    l.button = line + scaled(10, dpi);
    l.controlLeft = l.margin + l.labelWidth + scaled(8, dpi);
    l.controlWidth = l.width - l.controlLeft - l.margin;
    // Three list rows and the button lie above this point: 12 + 3 * 27 + 23 + 10 = 126 in the
    // example. createControls places the button with the same 3 * row offset, so a new row has to
    // be added in both places.
    l.liveTop = l.margin + 3 * l.row + l.button + scaled(kRowGap + 4, dpi);
    l.liveHeight = kLiveLines * line;
    l.errorTop = l.liveTop + l.liveHeight + scaled(4, dpi);
    l.errorHeight = kRunErrorLines * line;
    l.statusTop = l.errorTop + l.errorHeight + scaled(4, dpi);
    l.statusHeight = kStatusLines * line;
    l.metersTop = l.statusTop + l.statusHeight + scaled(kRowGap, dpi);
    l.metersHeight = kMeterRowsShown * scaled(kMeterRowHeight, dpi) + line + scaled(4, dpi);  // rows, scale
    l.height = l.metersTop + l.metersHeight + l.margin;
    return l;
}

// Measures with a font of its own, because the page's size may be asked for before Activate has
// made m_font.
PageLayout layoutAt(int dpi)
{
    HFONT font = pageFont(dpi);
    const PageLayout layout = layoutFor(dpi, lineHeight(font));
    DeleteObject(font);
    return layout;
}

HWND addControl(HWND parent, HFONT font, const char *type, const char *text, DWORD style, int x, int y, int w, int h,
                int id)
{
    // For a child window the menu argument carries the control's id, by which GetDlgItem and
    // WM_COMMAND identify it later.
    HWND control = CreateWindowExA(0, type, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_hInst, nullptr);
    // The control uses the font without owning it, so the font has to outlive the control.
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return control;
}

void fillCombo(HWND combo, const std::vector<std::string> &items, int selected)
{
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string &item : items)
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    // An index of -1 leaves the box with nothing selected. CB_SETCURSEL sends no CBN_SELCHANGE, so
    // filling a list does not look like a pick by the user.
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    EnableWindow(combo, items.empty() ? FALSE : TRUE);
}

// Gives CB_ERR, which is -1, when nothing is selected; callers that need a valid index raise it to
// 0 themselves.
int comboSelection(HWND page, int id)
{
    return static_cast<int>(SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0));
}

// Sets a control's text only when it changed, so that the timer does not make it flicker.
void setTextIfChanged(HWND page, int id, const std::string &text)
{
    char shown[1024] = {};
    GetDlgItemTextA(page, id, shown, sizeof shown);
    if (text != shown)
        SetDlgItemTextA(page, id, text.c_str());
}

bool registerClass(const char *name, WNDPROC procedure, HBRUSH background)
{
    WNDCLASSA type{};
    type.lpfnWndProc = procedure;
    type.hInstance = g_hInst;
    type.hCursor = LoadCursor(nullptr, IDC_ARROW);
    type.hbrBackground = background;
    type.lpszClassName = name;
    // A class that is already registered counts as success, since its windows can be created all
    // the same.
    return RegisterClassA(&type) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool registerWindowClasses()
{
    // The static keeps the first outcome, success or failure, for later activations. The meters
    // class has no background brush because its paint fills the whole area.
    static const bool registered =
        // The procedures are replaced per window, once it knows its page.
        registerClass(kPropertyPageWindowClass, DefWindowProcA, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)) &&
        registerClass(kLevelMetersWindowClass, DefWindowProcA, nullptr);
    return registered;
}

// A level's place on the meter's scale, from its floor (0) to full scale (`length`).
int meterLength(double fraction, int length)
{
    // Maps decibels linearly onto pixels and relies on a negative floor. If the floor is -60 dB, a
    // level of -30 dB on 300 pixels gives 30 / 60 * 300 = 150; adding 0.5 before the cast rounds
    // to the nearest pixel.
    const double db = levelDecibels(fraction);
    return static_cast<int>((db - kMeterFloorDb) / -kMeterFloorDb * length + 0.5);
}

}  // namespace

CUnknown *WINAPI CSourcePropertyPage::CreateInstance(LPUNKNOWN outer, HRESULT *result)
{
    // The new page holds no reference yet; the caller takes the first one. On success *result is
    // left as the caller set it.
    auto *page = new (std::nothrow) CSourcePropertyPage(outer);
    if (page == nullptr && result != nullptr)
        *result = E_OUTOFMEMORY;
    return page;
}

CSourcePropertyPage::CSourcePropertyPage(LPUNKNOWN outer) : CUnknown(TEXT("ASIO source property page"), outer) {}

CSourcePropertyPage::~CSourcePropertyPage()
{
    // The window goes first, so that no timer tick or paint can reach the model or the page once
    // they are being torn down. With no window this returns an error, which does not matter here.
    Deactivate();
    m_model.detach();
    if (m_site != nullptr)
        m_site->Release();
}

STDMETHODIMP CSourcePropertyPage::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (out == nullptr)
        return E_POINTER;
    // IPropertyPage is the one interface added here; the base class answers for the others.
    if (IsEqualIID(iid, IID_IPropertyPage))
        return GetInterface(static_cast<IPropertyPage *>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

STDMETHODIMP CSourcePropertyPage::SetPageSite(IPropertyPageSite *site)
{
    // The new site is referenced before the old one is released, so passing the same site again
    // cannot destroy it in between. A null site just drops the old one.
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
    // The frame that asked frees the title, hence COM task memory. The size of the array includes
    // the terminating null, which the copy below brings along.
    info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kPageTitle));
    if (info->pszTitle == nullptr)
        return E_OUTOFMEMORY;
    std::wmemcpy(info->pszTitle, kPageTitle, sizeof kPageTitle / sizeof kPageTitle[0]);
    // Before activation m_window is null and the screen's DPI decides the size; afterwards the
    // window's own does.
    const PageLayout layout = layoutAt(dpiOf(m_window));
    info->size = SIZE{layout.width, layout.height};
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CSourcePropertyPage::SetObjects(ULONG count, IUnknown **objects)
{
    // A count of zero is how the frame tells the page to let go of its objects.
    if (count == 0) {
        m_model.detach();
        return S_OK;
    }
    if (objects == nullptr)
        return E_POINTER;
    // The page edits a single filter, so objects after the first are ignored. Attaching before
    // Activate is enough, as Activate fills the lists; with a window already up they are filled
    // here.
    const HRESULT hr = m_model.attach(objects[0]);
    if (SUCCEEDED(hr) && m_window != nullptr)
        fillLists();
    return hr;
}

STDMETHODIMP CSourcePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL)
{
    if (rect == nullptr)
        return E_POINTER;
    // A second Activate without a Deactivate would lose the first window and its font.
    if (m_window != nullptr)
        return E_UNEXPECTED;
    if (!registerWindowClasses())
        return E_FAIL;
    // WS_EX_CONTROLPARENT lets Tab navigation in the frame's dialog step into this window's
    // controls.
    m_window = CreateWindowExA(WS_EX_CONTROLPARENT, kPropertyPageWindowClass, "", WS_CHILD | WS_TABSTOP, rect->left,
                               rect->top, rect->right - rect->left, rect->bottom - rect->top, parent, nullptr, g_hInst,
                               nullptr);
    if (m_window == nullptr)
        return E_FAIL;
    // The page pointer is stored before the procedure is replaced, so windowProcedure finds its
    // page from its first message. Messages sent during creation went to DefWindowProcA.
    SetWindowLongPtrA(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CSourcePropertyPage::windowProcedure));
    // The order matters from here: the font needs the DPI, the controls need the font, the lists
    // need the controls, and the timer starts once all of them exist.
    m_dpi = dpiOf(m_window);
    m_font = pageFont(m_dpi);
    m_meteredChannels = 0;
    std::fill(std::begin(m_readings), std::end(m_readings), MeterReading{});
    // Makes the first tick's elapsed time count from now and not from an earlier activation.
    m_lastRefresh = GetTickCount();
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
    // Messages sent while the window is being destroyed then get default handling instead of
    // reaching the page.
    SetWindowLongPtrA(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
    m_window = nullptr;
    // Deleted after DestroyWindow, because the child controls use the font until they are gone.
    if (m_font != nullptr)
        DeleteObject(m_font);
    m_font = nullptr;
    return S_OK;
}

void CSourcePropertyPage::createControls()
{
    const PageLayout l = layoutFor(m_dpi, lineHeight(m_font));
    const char *labels[] = {"ASIO driver:", "Channels:", "Output format:"};
    const int ids[] = {kPageDriverList, kPageInputRange, kPageFormatList};
    for (int row = 0; row < 3; ++row) {
        const int y = l.margin + row * l.row;
        // Half the height difference centres the label on the closed box: (21 - 13) / 2 = 4 pixels
        // down in the 96 DPI example. The labels share the id -1, since nothing looks them up.
        addControl(m_window, m_font, "STATIC", labels[row], SS_LEFT, l.margin, y + (l.combo - l.line) / 2,
                   l.labelWidth, l.line, -1);
        // A drop-down list's height is that of its open list; the closed box takes the font's.
        addControl(m_window, m_font, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, l.controlLeft, y,
                   l.controlWidth, l.combo + 12 * l.line, ids[row]);
    }
    const int buttonY = l.margin + 3 * l.row;
    addControl(m_window, m_font, "BUTTON", "Control Panel...", BS_PUSHBUTTON | WS_TABSTOP, l.controlLeft, buttonY,
               scaled(120, m_dpi), l.button, kPageControlPanel);
    const int textWidth = l.width - 2 * l.margin;
    addControl(m_window, m_font, "STATIC", "", SS_LEFT, l.margin, l.liveTop, textWidth, l.liveHeight, kPageLiveLine);
    addControl(m_window, m_font, "STATIC", "", SS_LEFT, l.margin, l.errorTop, textWidth, l.errorHeight,
               kPageRunErrorLine);
    addControl(m_window, m_font, "STATIC", "", SS_LEFT, l.margin, l.statusTop, textWidth, l.statusHeight,
               kPageStatusLine);
    HWND meters = addControl(m_window, m_font, kLevelMetersWindowClass, "", 0, l.margin, l.metersTop, textWidth,
                             l.metersHeight, kPageLevelMeters);
    // Pointer first, then procedure, as for the page's own window.
    SetWindowLongPtrA(meters, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(meters, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CSourcePropertyPage::metersProcedure));
}

void CSourcePropertyPage::fillLists()
{
    // While this is set, markDirty ignores changes, so showing the model's state does not mark the
    // page as edited.
    m_filling = true;
    fillCombo(GetDlgItem(m_window, kPageDriverList), m_model.drivers(), m_model.selectedDriver());
    std::vector<std::string> labels;
    for (const PageFormatChoice &choice : m_model.formats())
        labels.push_back(choice.label);
    fillCombo(GetDlgItem(m_window, kPageFormatList), labels, 0);
    // Must follow the format list, whose selection decides which input ranges are offered.
    fillInputRanges();
    SetDlgItemTextA(m_window, kPageLiveLine, m_model.liveLine().c_str());
    SetDlgItemTextA(m_window, kPageRunErrorLine, m_model.lastRunErrorLine().c_str());
    m_filling = false;
}

void CSourcePropertyPage::fillInputRanges()
{
    // With no format selected this falls back to the first one, the same rule Apply uses, so the
    // ranges shown match the format that would be applied.
    const int format = std::max(0, comboSelection(m_window, kPageFormatList));
    fillCombo(GetDlgItem(m_window, kPageInputRange), m_model.inputRangesFor(format), m_model.firstInputFor(format));
}

void CSourcePropertyPage::refreshLive()
{
    const DWORD now = GetTickCount();
    // The unsigned subtraction stays right when the tick count wraps to zero: from 0xFFFFFFF0 to
    // 0x10 is 0x20, or 32 ms.
    const int elapsed = static_cast<int>(now - m_lastRefresh);
    m_lastRefresh = now;
    const int channels = m_model.readLevels(m_readings, BlockLevels::kMaxChannels, elapsed);
    // Capped at the capacity passed above, because the loop below and paintMeters index m_readings
    // up to this count.
    m_meteredChannels = std::min(channels, BlockLevels::kMaxChannels);
    std::string summary;
    for (int c = 0; c < m_meteredChannels; ++c) {
        char part[64];
        std::snprintf(part, sizeof part, "%s%d: peak %.1f dB, RMS %.1f dB", c == 0 ? "" : "; ", c + 1,
                      levelDecibels(m_readings[c].peak), levelDecibels(m_readings[c].rms));
        summary += part;
    }
    HWND meters = GetDlgItem(m_window, kPageLevelMeters);
    // The meters window's text holds the figures in words; the bars themselves are painted from
    // m_readings.
    SetWindowTextA(meters, summary.c_str());
    // No erase is asked for, since the paint replaces every pixel.
    InvalidateRect(meters, nullptr, FALSE);
    // The levels above run on each tick, the text lines below about every 500 ms.
    if (++m_ticks % kTicksPerLiveLine != 0)
        return;
    setTextIfChanged(m_window, kPageLiveLine, m_model.liveLine());
    setTextIfChanged(m_window, kPageRunErrorLine, m_model.lastRunErrorLine());
}

// Each channel's row: its number, then a bar from the scale's floor to full scale with the
// RMS filled, the falling peak as a lighter bar above it and the hold as a mark.
void CSourcePropertyPage::paintMeters(HWND meters, HDC dc)
{
    RECT area{};
    GetClientRect(meters, &area);
    // Everything is drawn into a bitmap in memory and copied to the window in one step, so the ten
    // repaints a second do not flicker.
    HDC canvas = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, area.right, area.bottom);
    HGDIOBJ oldBitmap = SelectObject(canvas, bitmap);
    HGDIOBJ oldFont = SelectObject(canvas, m_font);
    FillRect(canvas, &area, GetSysColorBrush(COLOR_BTNFACE));
    SetBkMode(canvas, TRANSPARENT);
    SetTextColor(canvas, GetSysColor(COLOR_BTNTEXT));
    const int line = lineHeight(m_font);
    // Keeps room below the rows for the scale's ticks and numbers; at least one pixel remains,
    // however small the window.
    const int rowsHeight = std::max(1, static_cast<int>(area.bottom) - line - scaled(4, m_dpi));
    const int rows = std::max(m_meteredChannels, 1);
    // In an area 113 pixels high with a 13-pixel line, at 96 DPI, 96 pixels are left for rows: 8
    // channels get 12 each, 32 get 3, and 64 get 1.
    const int rowHeight = std::min(scaled(kMeterRowHeight, m_dpi), std::max(1, rowsHeight / rows));
    // Rows thinner than 6 scaled pixels touch each other, as a gap would eat most or all of the
    // bar.
    const int gap = rowHeight >= scaled(6, m_dpi) ? scaled(2, m_dpi) : 0;
    SIZE label{};
    GetTextExtentPoint32A(canvas, "64 ", 3, &label);
    // Numbers appear only where a row is nearly a text line high: with a 13-pixel line at 96 DPI,
    // 12 is enough and 6 is not. The bars start at the same place either way.
    const bool labelled = rowHeight >= line - scaled(2, m_dpi);
    const int barLeft = label.cx;
    const int barWidth = std::max(1, static_cast<int>(area.right) - barLeft);
    HBRUSH track = CreateSolidBrush(RGB(32, 32, 32));
    HBRUSH rms = CreateSolidBrush(RGB(0, 160, 60));
    HBRUSH peak = CreateSolidBrush(RGB(110, 220, 120));
    HBRUSH hold = CreateSolidBrush(RGB(240, 200, 0));
    HBRUSH over = CreateSolidBrush(RGB(230, 40, 30));
    if (m_meteredChannels == 0) {
        RECT text = area;
        DrawTextA(canvas, "No levels: the meters move while the graph runs.", -1, &text,
                  DT_LEFT | DT_TOP | DT_SINGLELINE);
    }
    for (int c = 0; c < m_meteredChannels; ++c) {
        const int top = c * rowHeight;
        if (labelled) {
            char number[8];
            std::snprintf(number, sizeof number, "%d", c + 1);
            RECT text{0, top, barLeft, top + rowHeight};
            DrawTextA(canvas, number, -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        }
        const int bottom = top + rowHeight - gap;
        RECT bar{barLeft, top, barLeft + barWidth, bottom};
        FillRect(canvas, &bar, track);
        const MeterReading &reading = m_readings[c];
        // The peak is drawn before the RMS, which covers its lower part; drawn the other way
        // round, the peak would hide the RMS.
        RECT peakBar{barLeft, top, barLeft + meterLength(reading.peak, barWidth), bottom};
        FillRect(canvas, &peakBar, peak);
        RECT rmsBar{barLeft, top, barLeft + meterLength(reading.rms, barWidth), bottom};
        FillRect(canvas, &rmsBar, rms);
        if (reading.hold > 0) {
            // Held back from the right edge so that a mark at full scale still shows its whole
            // width.
            const int x = barLeft + std::min(barWidth - scaled(2, m_dpi), meterLength(reading.hold, barWidth));
            RECT mark{x, top, x + std::max(2, scaled(2, m_dpi)), bottom};
            // The mark changes colour once the held peak reaches full scale, 1.0.
            FillRect(canvas, &mark, reading.hold >= 1.0 ? over : hold);
        }
    }
    // The scale under the rows, in dBFS, from the floor to full scale.
    if (m_meteredChannels > 0) {
        // The scale follows the last row but never starts below the space kept for rows, even when
        // one-pixel rows outnumber the pixels.
        const int scaleTop = std::min(m_meteredChannels * rowHeight, rowsHeight) + scaled(1, m_dpi);
        for (int db : {-60, -48, -36, -24, -18, -12, -6, 0}) {
            // Each mark is turned into a fraction and back through meterLength, so ticks and bars
            // share one mapping: -6 dB becomes about 0.501.
            const int x = barLeft + meterLength(std::pow(10.0, db / 20.0), barWidth);
            RECT tick{x - 1, scaleTop, x, scaleTop + scaled(3, m_dpi)};
            FillRect(canvas, &tick, GetSysColorBrush(COLOR_BTNTEXT));
            char text[16];
            std::snprintf(text, sizeof text, db == 0 ? "0 dB" : "%d", db);
            SIZE extent{};
            GetTextExtentPoint32A(canvas, text, static_cast<int>(std::strlen(text)), &extent);
            // Centres the number on its tick, then shifts it inward at the ends, so "0 dB" is not
            // cut off at the right edge.
            const int left = std::clamp(x - static_cast<int>(extent.cx) / 2, barLeft,
                                        static_cast<int>(area.right) - static_cast<int>(extent.cx));
            TextOutA(canvas, left, scaleTop + scaled(3, m_dpi), text, static_cast<int>(std::strlen(text)));
        }
    }
    for (HBRUSH brush : {track, rms, peak, hold, over})
        DeleteObject(brush);
    BitBlt(dc, 0, 0, area.right, area.bottom, canvas, 0, 0, SRCCOPY);
    // The old objects go back in before the deletions: a bitmap cannot be deleted while selected,
    // and m_font stays in use by the page.
    SelectObject(canvas, oldFont);
    SelectObject(canvas, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(canvas);
}

LRESULT CALLBACK CSourcePropertyPage::metersProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *page = reinterpret_cast<CSourcePropertyPage *>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (page == nullptr)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint also marks the window as painted; without it Windows would keep sending
        // WM_PAINT.
        HDC dc = BeginPaint(window, &paint);
        page->paintMeters(window, dc);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;  // the paint covers all of it
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void CSourcePropertyPage::markDirty()
{
    if (m_filling)
        return;
    m_dirty = true;
    // Tells the frame to ask IsPageDirty again, typically to enable its Apply button. Without a
    // site the flag alone records the edit.
    if (m_site != nullptr)
        m_site->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void CSourcePropertyPage::showStatus(const std::string &text)
{
    // An empty text clears the message of an earlier action.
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
        // Any of the three lists marks the page as edited. Picking another driver changes nothing
        // else yet: the other lists are filled again when Apply runs.
        if (HIWORD(wParam) == CBN_SELCHANGE) {
            // The Channels list offers the ranges of the format picked, before Apply.
            if (LOWORD(wParam) == kPageFormatList)
                page->fillInputRanges();
            page->markDirty();
            return 0;
        }
        if (LOWORD(wParam) == kPageControlPanel && HIWORD(wParam) == BN_CLICKED) {
            std::string why;
            // The result is not needed here, as the text it leaves in `why` goes to the status
            // line.
            page->m_model.showControlPanel(&why);
            page->showStatus(why);
            return 0;
        }
        break;
    case WM_TIMER:
        if (wParam == kLiveTimer) {
            page->refreshLive();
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
    // Nothing edited, or no controls to read the picks from, counts as success.
    if (!m_dirty || m_window == nullptr)
        return S_OK;
    PageSelection selection;
    // Passed on as it is, so the model may receive -1 when no driver is selected; the other two
    // picks fall back to 0.
    selection.driver = comboSelection(m_window, kPageDriverList);
    selection.format = std::max(0, comboSelection(m_window, kPageFormatList));
    selection.firstInput = std::max(0, comboSelection(m_window, kPageInputRange));
    std::string why;
    const HRESULT hr = m_model.apply(selection, &why);
    // Runs whether or not the model accepted the picks, so the lists show what the model now
    // holds. The selections had to be read before this, since filling resets them.
    fillLists();
    showStatus(why);
    // After a failure the page stays dirty, so a further Apply tries again instead of returning
    // early.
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
    // IsDialogMessageA handles keys such as Tab and the arrows among the controls; S_FALSE leaves
    // the message to the frame.
    return m_window != nullptr && IsDialogMessageA(m_window, msg) ? S_OK : S_FALSE;
}
#endif
