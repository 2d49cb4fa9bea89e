// A host creates the filter by its class through COM, selects the driver and finds one output
// pin offering 16-bit PCM at the driver's channel count and 44100 Hz.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "tests/e2e/host/check_log.h"

#include <cstring>

namespace {

// Frees the block that IEnumMediaTypes::Next hands to its caller. The format block and any pUnk
// reference go first, because their pointers live inside the structure freed last.
void freeMediaType(AM_MEDIA_TYPE *type) {
    if (!type) return;
    if (type->pbFormat) CoTaskMemFree(type->pbFormat);
    if (type->pUnk) type->pUnk->Release();
    CoTaskMemFree(type);
}

}  // namespace

int checkFilterCreation(CheckLog &log, const std::string &driver) {
    IBaseFilter *filter = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ASIOSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void **>(&filter));
    // Without a filter there is nothing to query or release, so the check ends here; later
    // failures are only logged and the remaining steps still run.
    if (!log.expectHr(hr, S_OK, "CoCreateInstance(CLSID_ASIOSource, IID_IBaseFilter)")) return log.failures();

    CLSID classId = GUID_NULL;
    log.expect(SUCCEEDED(filter->GetClassID(&classId)) && IsEqualCLSID(classId, CLSID_ASIOSource),
               "IPersist::GetClassID gives CLSID_ASIOSource");
    IPLASIOSourceFilter *select = nullptr;
    // The driver is selected before the pin is asked for its types, since the format expected
    // below depends on it.
    hr = filter->QueryInterface(IID_IPLASIOSourceFilter, reinterpret_cast<void **>(&select));
    if (log.expectHr(hr, S_OK, "the filter answers IPLASIOSourceFilter")) {
        log.expectHr(select->SetDriver(driver.c_str()), S_OK, "SetDriver(\"" + driver + "\")");
        select->Release();
    }

    IEnumPins *pins = nullptr;
    int pinCount = 0;
    IPin *output = nullptr;
    if (SUCCEEDED(filter->EnumPins(&pins))) {
        IPin *pin = nullptr;
        while (pins->Next(1, &pin, nullptr) == S_OK) {
            ++pinCount;
            // Next passes ownership of a reference for each pin. The first is kept for the checks
            // below, and extra pins are counted but released at once.
            if (!output) {
                output = pin;
            } else {
                pin->Release();
            }
        }
        pins->Release();
    }
    log.expect(pinCount == 1, "the filter has one pin");
    if (output) {
        PIN_INFO info = {};
        output->QueryPinInfo(&info);
        // QueryPinInfo adds a reference to the owning filter; keeping it would make the final
        // Release check fail.
        if (info.pFilter) info.pFilter->Release();
        log.expect(info.dir == PINDIR_OUTPUT, "the pin is an output");
        log.expect(std::wcscmp(info.achName, L"Audio out") == 0, "the pin is called \"Audio out\"");

        IEnumMediaTypes *types = nullptr;
        AM_MEDIA_TYPE *type = nullptr;
        if (SUCCEEDED(output->EnumMediaTypes(&types)) && types->Next(1, &type, nullptr) == S_OK) {
            log.expect(IsEqualGUID(type->majortype, MEDIATYPE_Audio) && IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) &&
                           IsEqualGUID(type->formattype, FORMAT_WaveFormatEx),
                       "the pin offers MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx");
            const WAVEFORMATEX *wave = reinterpret_cast<const WAVEFORMATEX *>(type->pbFormat);
            // The pointer and size are tested before the fields are read; 18 bytes is a full
            // WAVEFORMATEX including cbSize. Two channels of 2 bytes give a block of 4, and 4 x
            // 44100 gives 176400 bytes per second.
            log.expect(wave && type->cbFormat >= 18 && wave->nChannels == 2 && wave->nSamplesPerSec == 44100 &&
                           wave->wBitsPerSample == 16 && wave->nBlockAlign == 4 && wave->nAvgBytesPerSec == 176400,
                       "the format is 2 channels of 16-bit PCM at 44100 Hz");
            freeMediaType(type);
        } else {
            log.expect(false, "the pin offers a media type");
        }
        if (types) types->Release();
        output->Release();
    }
    // This expects zero, so every reference taken above, directly or through a pin, must already
    // have been given back.
    log.expect(filter->Release() == 0, "releasing the one reference destroys the filter");
    CoFreeUnusedLibraries();
    return log.failures();
}
