// A graph editor's view of the filter's property page: the class the filter names through
// ISpecifyPropertyPages, created through COM and activated on a window of the host. The
// check drives the page's controls as a user would: picks the driver, applies, picks a
// format, applies, picks the second input range, applies, and reads each result back from
// the filter. With the filter paused, Apply refuses and the page says why. Then the system's
// property frame (OleCreatePropertyFrame) shows it, another driver is picked there and OK
// closes it.
// With a screenshot directory the shown frame waits there for the screenshot: it writes
// "shown" (the window's width, height, left and top) and goes on once "done" appears.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "tests/e2e/host/check_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fstream>

namespace {

// The page's window class and control ids, as the page publishes them.
constexpr char kPageClass[] = "PLASIOSourcePropertyPage";
constexpr int kDriverList = 1001, kInputRange = 1002, kFormatList = 1003, kLiveLine = 1005, kStatusLine = 1006,
              kRunErrorLine = 1007, kLevelMeters = 1008;
const CLSID kClsidNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

void pumpMessages(DWORD milliseconds) {
    const DWORD until = GetTickCount() + milliseconds;
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    } while (static_cast<LONG>(until - GetTickCount()) > 0);
}

std::string controlText(HWND page, int id) {
    char text[512] = {};
    GetDlgItemTextA(page, id, text, sizeof text);
    return text;
}

std::vector<std::string> comboItems(HWND page, int id) {
    std::vector<std::string> items;
    const LRESULT count = SendDlgItemMessageA(page, id, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        char item[256] = {};
        SendDlgItemMessageA(page, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
        items.emplace_back(item);
    }
    return items;
}

// Whether the text of a static control fits its box, wrapped as the control wraps it.
bool textFits(HWND page, int id, std::string *why) {
    HWND control = GetDlgItem(page, id);
    RECT box{};
    GetClientRect(control, &box);
    const std::string text = controlText(page, id);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    RECT needed{0, 0, box.right, 0};
    DrawTextA(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    *why = std::to_string(needed.bottom) + " px of text in a box of " + std::to_string(box.bottom) + " px: \"" +
           text + "\"";
    return needed.bottom <= box.bottom && needed.right <= box.right;
}

// The page lays itself out for the process's DPI, as graph editors that declare themselves
// aware of it see it.
void becomeDpiAware() {
    using SetAware = BOOL(WINAPI *)();
    FARPROC found = GetProcAddress(GetModuleHandleA("user32.dll"), "SetProcessDPIAware");
    if (found) reinterpret_cast<SetAware>(reinterpret_cast<void (*)()>(found))();
}

// Picks the entry of a combo box that reads `item` exactly, as a click would.
bool pick(HWND page, int id, const std::string &item) {
    HWND combo = GetDlgItem(page, id);
    const LRESULT index = SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(item.c_str()));
    if (index == CB_ERR) return false;
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    return true;
}

void freeMediaType(AM_MEDIA_TYPE *type) {
    if (!type) return;
    if (type->pbFormat) CoTaskMemFree(type->pbFormat);
    if (type->pUnk) type->pUnk->Release();
    CoTaskMemFree(type);
}

// The pin's current format as rate, channels, bits and whether it is float.
std::string pinFormat(IBaseFilter *filter) {
    std::string text = "none";
    IEnumPins *pins = nullptr;
    IPin *pin = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return text;
    if (pins->Next(1, &pin, nullptr) == S_OK) {
        IAMStreamConfig *config = nullptr;
        AM_MEDIA_TYPE *type = nullptr;
        if (SUCCEEDED(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void **>(&config)))) {
            if (SUCCEEDED(config->GetFormat(&type)) && type->cbFormat >= sizeof(WAVEFORMATEX)) {
                const auto *wave = reinterpret_cast<const WAVEFORMATEX *>(type->pbFormat);
                bool isFloat = wave->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
                if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE && type->cbFormat >= sizeof(WAVEFORMATEXTENSIBLE))
                    isFloat = IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE *>(wave)->SubFormat,
                                          KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
                text = std::to_string(wave->nSamplesPerSec) + " Hz " + std::to_string(wave->nChannels) + " ch " +
                       std::to_string(wave->wBitsPerSample) + (isFloat ? " float" : " pcm");
            }
            freeMediaType(type);
            config->Release();
        }
        pin->Release();
    }
    pins->Release();
    return text;
}

// Tells the script where the window is and waits until it took the screenshot.
bool waitForScreenshot(HWND window, const std::string &directory) {
    RECT rect{};
    GetWindowRect(window, &rect);
    {
        std::ofstream shown(directory + "\\shown.tmp");
        shown << (rect.right - rect.left) << ' ' << (rect.bottom - rect.top) << ' ' << rect.left << ' ' << rect.top
              << '\n';
    }
    MoveFileA((directory + "\\shown.tmp").c_str(), (directory + "\\shown").c_str());
    const std::string done = directory + "\\done";
    bool taken = false;
    for (int i = 0; i < 600 && !taken; ++i) {
        pumpMessages(100);
        taken = GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    return taken;
}

// A user in the graph editor's frame: waits for the frame with the page, picks the driver and
// presses OK.
struct FrameUser {
    DWORD frameThread;
    std::string driver;
    bool picked = false;
    HWND frame = nullptr;
    HWND page = nullptr;
};

BOOL CALLBACK findPageIn(HWND window, LPARAM context) {
    auto *user = reinterpret_cast<FrameUser *>(context);
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    if (std::strcmp(name, kPageClass) != 0) return TRUE;
    user->page = window;
    return FALSE;
}

BOOL CALLBACK findFrame(HWND window, LPARAM context) {
    auto *user = reinterpret_cast<FrameUser *>(context);
    EnumChildWindows(window, findPageIn, context);
    if (user->page == nullptr) return TRUE;
    user->frame = window;
    return FALSE;
}

DWORD WINAPI useTheFrame(void *context) {
    auto *user = static_cast<FrameUser *>(context);
    for (int i = 0; i < 300 && user->frame == nullptr; ++i) {
        Sleep(100);
        EnumThreadWindows(user->frameThread, findFrame, reinterpret_cast<LPARAM>(user));
    }
    if (user->frame == nullptr) return 1;
    user->picked = pick(user->page, kDriverList, user->driver);
    Sleep(200);
    PostMessageA(user->frame, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return 0;
}

}  // namespace

int checkPropertyPage(CheckLog &log, const std::string &driver, const std::string &format,
                      const std::string &range, const std::string &otherDriver,
                      const std::string &screenshotDirectory) {
    becomeDpiAware();
    {
        HDC screen = GetDC(nullptr);
        std::printf("the screen has %d DPI\n", GetDeviceCaps(screen, LOGPIXELSY));
        ReleaseDC(nullptr, screen);
    }
    IBaseFilter *filter = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ASIOSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void **>(&filter));
    if (!log.expectHr(hr, S_OK, "CoCreateInstance(CLSID_ASIOSource)")) return log.failures();
    IPLASIOSourceConfig *config = nullptr;
    filter->QueryInterface(IID_IPLASIOSourceConfig, reinterpret_cast<void **>(&config));

    ISpecifyPropertyPages *specify = nullptr;
    CAUUID pages = {};
    hr = filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void **>(&specify));
    if (log.expectHr(hr, S_OK, "the filter answers ISpecifyPropertyPages")) {
        log.expectHr(specify->GetPages(&pages), S_OK, "GetPages");
        specify->Release();
    }
    log.expect(pages.cElems == 1 && IsEqualCLSID(pages.pElems[0], CLSID_ASIOSourcePropertyPage),
               "it names one page, CLSID_ASIOSourcePropertyPage");
    CoTaskMemFree(pages.pElems);

    IPropertyPage *page = nullptr;
    hr = CoCreateInstance(CLSID_ASIOSourcePropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                          reinterpret_cast<void **>(&page));
    if (!log.expectHr(hr, S_OK, "CoCreateInstance(CLSID_ASIOSourcePropertyPage, IID_IPropertyPage)")) {
        config->Release();
        filter->Release();
        return log.failures();
    }
    PROPPAGEINFO info = {};
    if (log.expectHr(page->GetPageInfo(&info), S_OK, "GetPageInfo")) {
        log.expect(info.pszTitle && std::wcslen(info.pszTitle) > 0 && info.size.cx >= 200 && info.size.cy >= 100,
                   "the page has a title and a size");
        CoTaskMemFree(info.pszTitle);
    }
    IUnknown *object = filter;
    log.expectHr(page->SetObjects(1, &object), S_OK, "SetObjects(the filter)");

    // The host's frame: a plain window at the screen's corner, the page filling it.
    RECT client = {0, 0, info.size.cx, info.size.cy};
    AdjustWindowRect(&client, WS_POPUP | WS_BORDER, FALSE);
    HWND frame = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_BORDER | WS_VISIBLE, 0, 0,
                                 client.right - client.left, client.bottom - client.top, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    const RECT pageRect = {0, 0, info.size.cx, info.size.cy};
    log.expectHr(page->Activate(frame, &pageRect, TRUE), S_OK, "Activate on the host's window");
    HWND window = FindWindowExA(frame, nullptr, kPageClass, nullptr);
    log.expect(window != nullptr, "the page's window is a child of the host's");
    if (window) {
        const LRESULT none = SendDlgItemMessageA(window, kDriverList, CB_GETCURSEL, 0, 0);
        log.expect(none == CB_ERR, "with no driver selected the drop-down shows none");
        log.expect(controlText(window, kLiveLine) == "No driver selected.", "the live line says no driver");
        log.expect(pick(window, kDriverList, driver), "the drop-down lists \"" + driver + "\"");
        log.expectHr(page->IsPageDirty(), S_OK, "a pick makes the page dirty");
        log.expectHr(page->Apply(), S_OK, "Apply the driver");
        log.expectHr(page->IsPageDirty(), S_FALSE, "applied, the page is clean");
        char selected[64] = {};
        config->GetSelectedDriver(selected, sizeof selected);
        log.expect(driver == selected, "the filter's driver is \"" + std::string(selected) + "\"");
        log.expect(controlText(window, kLiveLine).find("Driver: 44100 Hz, buffer") != std::string::npos,
                   "the live line shows the driver: " + controlText(window, kLiveLine));

        // The Channels list follows the picked format at once: one Apply takes both.
        log.expect(pick(window, kFormatList, format), "the formats list \"" + format + "\"");
        const std::vector<std::string> ranges = comboItems(window, kInputRange);
        std::string offered;
        for (const std::string &r : ranges) offered += " \"" + r + "\"";
        log.expect(ranges.size() == 3 && ranges[1] == range,
                   "before Apply the Channels list offers the picked format's ranges:" + offered);
        log.expect(pick(window, kInputRange, range), "the ranges list \"" + range + "\"");
        log.expectHr(page->Apply(), S_OK, "Apply the format and the range");
        const std::string pinNow = pinFormat(filter);
        log.expect(pinNow == "48000 Hz 2 ch 32 float", "the pin's format is " + pinNow);
        LONG first = -1;
        config->GetFirstInputChannel(&first);
        log.expect(first == 1, "the filter captures from input " + std::to_string(first));
        log.expect(controlText(window, kRunErrorLine).empty(), "no run failed: the error line is empty");
        log.expect(controlText(window, kLevelMeters).empty(), "before a run the meters show no levels");

        // A run: the simulated driver plays a tone on every input.
        IGraphBuilder *graph = nullptr;
        IBaseFilter *renderer = nullptr;
        IMediaControl *control = nullptr;
        bool running = log.expectHr(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                                     IID_IGraphBuilder, reinterpret_cast<void **>(&graph)),
                                    S_OK, "the filter graph manager") &&
                       log.expectHr(CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                                     IID_IBaseFilter, reinterpret_cast<void **>(&renderer)),
                                    S_OK, "the Null Renderer");
        if (running) {
            graph->AddFilter(filter, L"ASIO source");
            graph->AddFilter(renderer, L"Null Renderer");
            IEnumPins *outs = nullptr, *ins = nullptr;
            IPin *out = nullptr, *in = nullptr;
            filter->EnumPins(&outs);
            renderer->EnumPins(&ins);
            outs->Next(1, &out, nullptr);
            ins->Next(1, &in, nullptr);
            running = log.expectHr(graph->ConnectDirect(out, in, nullptr), S_OK, "the source feeds the renderer") &&
                      log.expectHr(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control)),
                                   S_OK, "IMediaControl") &&
                      log.expect(SUCCEEDED(control->Run()), "the graph runs");
            in->Release();
            out->Release();
            ins->Release();
            outs->Release();
        }
        if (running) {
            // A reading shows the RMS of the frames delivered since the one before, so on a
            // busy machine, whose deliveries come in bursts, some readings rightly show none.
            // The page is watched until one shows the tone, for as long as 50 more buffers take
            // to be delivered (a 30 s ceiling only ends a run that delivers nothing).
            const auto showsTone = [](const std::string &meters) {
                return meters.find("1: peak ") == 0 && meters.find("; 2: peak ") != std::string::npos &&
                       meters.find("; 3:") == std::string::npos && meters.find("-60.0") == std::string::npos;
            };
            const auto delivered = [&] {
                const std::string live = controlText(window, kLiveLine);
                const size_t at = live.find("\nDelivered ");
                return at == std::string::npos ? 0L : std::strtol(live.c_str() + at + 11, nullptr, 10);
            };
            pumpMessages(500);
            const long firstCount = delivered();
            std::string meters = controlText(window, kLevelMeters);
            for (int waited = 0; !showsTone(meters) && delivered() < firstCount + 50 && waited < 30000; waited += 20) {
                pumpMessages(20);
                meters = controlText(window, kLevelMeters);
            }
            log.expect(showsTone(meters), "the meters show both channels' tone: " + meters + " (after " +
                                               std::to_string(delivered()) + " buffers)");
            log.expect(controlText(window, kLiveLine).find("\nDelivered ") != std::string::npos,
                       "the live lines count the deliveries: " + controlText(window, kLiveLine));
            for (int id : {kLiveLine, kRunErrorLine, kStatusLine}) {
                std::string why;
                const bool fits = textFits(window, id, &why);
                log.expect(fits, "control " + std::to_string(id) + " holds its lines: " + why);
            }
            // The host's window has no caption: Wine's screen coordinates are the X display's.
            if (!screenshotDirectory.empty())
                log.expect(waitForScreenshot(frame, screenshotDirectory), "the screenshot of the page was taken");
        }
        if (control) {
            control->Stop();
            control->Release();
        }
        if (graph) {
            graph->RemoveFilter(renderer);
            graph->RemoveFilter(filter);
            graph->Release();
        }
        if (renderer) renderer->Release();
        log.expect(pinFormat(filter) == pinNow, "the format stayed");

        // Paused, the filter keeps its format; the page says why.
        log.expectHr(filter->Pause(), S_OK, "Pause");
        SendDlgItemMessageA(window, kFormatList, CB_SETCURSEL, 1, 0);
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(kFormatList, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, kFormatList)));
        log.expectHr(page->Apply(), VFW_E_NOT_STOPPED, "Apply while paused is refused");
        log.expect(controlText(window, kStatusLine).find("Stop the graph first") == 0,
                   "the page says why: " + controlText(window, kStatusLine));
        log.expect(pinFormat(filter) == pinNow, "the format stayed while paused");
        log.expectHr(page->IsPageDirty(), S_OK, "the refused choice stays to apply");
        filter->Stop();
    }
    log.expectHr(page->Deactivate(), S_OK, "Deactivate");
    log.expectHr(page->SetObjects(0, nullptr), S_OK, "SetObjects(none)");
    page->Release();
    DestroyWindow(frame);

    // As graph editors show it: the system's property frame over the filter's pages.
    FrameUser user{GetCurrentThreadId(), otherDriver};
    HANDLE helper = CreateThread(nullptr, 0, useTheFrame, &user, 0, nullptr);
    IUnknown *objects[] = {filter};
    CLSID pageClass = CLSID_ASIOSourcePropertyPage;
    hr = OleCreatePropertyFrame(nullptr, 0, 0, L"Pellumo ASIO Source", 1, objects, 1, &pageClass, 0, 0, nullptr);
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);
    log.expectHr(hr, S_OK, "OleCreatePropertyFrame shows the page until OK");
    log.expect(user.page != nullptr, "the frame holds the page");
    log.expect(user.picked, "its drop-down lists \"" + otherDriver + "\"");
    // Wine's frame applies no page on OK (its page site ignores the page's status); a
    // frame that does gives the picked driver.
    char chosen[64] = {};
    config->GetSelectedDriver(chosen, sizeof chosen);
    std::printf("after OK the filter's driver is \"%s\"\n", chosen);
    config->Release();
    filter->Release();
    return log.failures();
}
