// The built module met the way programs that record from audio capture devices meet it: the
// device bound through the device enumerator, then the host's steps with its output pin
// (category, capabilities walked by their ranges, an entry edited in place and set, buffers
// suggested in milliseconds), connected to a sink whose pin offers no allocator and holds the
// last several samples. The recording must carry the chosen inputs at the chosen rate, exactly
// and with continuous times. Natively the enumerator and connection are the platform's; the
// same steps run under Wine's filter graph in the end-to-end tests.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "platform/platform.h"
#include "tests/support/capture_host_steps.h"
#include "tests/support/com_ref.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/module_registration.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char kDriverName[] = "Capture Host ASIO";

// The device named `friendlyName` bound through its moniker, or null.
ComRef<IBaseFilter> bindDevice(const std::wstring &friendlyName)
{
    ComRef<IBaseFilter> filter;
    ComRef<ICreateDevEnum> devices;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               devices.outVoid()),
              S_OK);
    ComRef<IEnumMoniker> list;
    if (!devices || devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, list.out(), 0) != S_OK)
        return filter;
    IMoniker *moniker = nullptr;
    while (!filter && list->Next(1, &moniker, nullptr) == S_OK) {
        ComRef<IMoniker> held(moniker);
        ComRef<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.outVoid())))
            continue;
        VARIANT name;
        VariantInit(&name);
        if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR &&
            friendlyName == name.bstrVal) {
            EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.outVoid()), S_OK);
        }
        VariantClear(&name);
    }
    return filter;
}

TEST(CaptureHost, ABoundDeviceRecordsTheInputsAndRateAHostChoseThroughTheStandardInterfaces)
{
    FakeAsioDriver driver(kDriverName);
    driver.script().driverThread = true;
    driver.script().period = std::chrono::microseconds(500);
    driver.script().beforeEachBuffer = fillEachInputWithItsNumber;
    driver.script().inputChannels = 6;
    driver.script().preferredSize = 128;
    driver.script().acceptedRates = {44100.0, 48000.0, 96000.0};
    CoInitialize(nullptr);
    {
        ComModule module(ASIOSOURCE_MODULE);
        ASSERT_TRUE(module.loaded());
        ASSERT_EQ(module.registerServer(), S_OK);
        {
            ComRef<IBaseFilter> filter = bindDevice(L"Capture Host ASIO");
            ASSERT_TRUE(filter) << "the driver is an audio capture device";
            ComRef<IPLASIOSourceConfig> config;
            ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceConfig, config.outVoid()), S_OK);
            ASSERT_EQ(config->SetFirstInputChannel(3), S_OK);

            ComRef<IPin> pin(findCapturePin(filter.get()));
            ASSERT_TRUE(pin) << "an output pin of the capture category";
            ComRef<IAMStreamConfig> stream;
            ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, stream.outVoid()), S_OK);
            int chosen = -1;
            ASSERT_EQ(setCapabilityByRanges(stream.get(), 96000, 2, 16, &chosen), S_OK);
            EXPECT_GT(chosen, 0) << "not the current format";
            ASSERT_EQ(suggestBufferLength(pin.get(), 10), S_OK);

            ComRef<CSinkFilter> sink(CSinkFilter::Create());
            sink->OfferNoAllocator();
            sink->HoldSamples(10);
            ASSERT_EQ(pin->Connect(sink->InputPin(), nullptr), S_OK);
            AM_MEDIA_TYPE connected{};
            ASSERT_EQ(pin->ConnectionMediaType(&connected), S_OK);
            const WAVEFORMATEX wave = waveFormatOf(connected);
            FreeMediaType(connected);
            EXPECT_EQ(wave.nChannels, 2);
            EXPECT_EQ(wave.nSamplesPerSec, 96000u);
            EXPECT_EQ(wave.nBlockAlign, 4) << "the edited record was rebuilt";
            EXPECT_EQ(wave.nAvgBytesPerSec, 384000u);
            ComRef<IAMBufferNegotiation> negotiation;
            ASSERT_EQ(pin->QueryInterface(IID_IAMBufferNegotiation, negotiation.outVoid()), S_OK);
            ALLOCATOR_PROPERTIES granted{};
            ASSERT_EQ(negotiation->GetAllocatorProperties(&granted), S_OK);
            EXPECT_EQ(granted.cbBuffer, 3840) << "10 ms";
            EXPECT_EQ(granted.cBuffers, 100) << "a second of them";

            ASSERT_EQ(sink->Run(0), S_OK);
            ASSERT_EQ(filter->Run(0), S_OK);
            ASSERT_TRUE(sink->WaitForSamples(20, 10s)) << "more samples than the sink holds";
            EXPECT_EQ(sink->Stop(), S_OK);
            EXPECT_EQ(filter->Stop(), S_OK);

            const int64_t duration = 13333;  // 128 frames at 96000 Hz
            const std::vector<ReceivedSample> samples = sink->Samples();
            for (size_t n = 0; n < samples.size(); ++n) {
                SCOPED_TRACE(n);
                ASSERT_EQ(samples[n].start, static_cast<int64_t>(n) * duration);
                ASSERT_EQ(samples[n].stop, static_cast<int64_t>(n + 1) * duration);
                ASSERT_EQ(samples[n].actualLength, 128 * 4);
                std::vector<int16_t> values(128 * 2);
                std::memcpy(values.data(), samples[n].bytes.data(), samples[n].bytes.size());
                for (size_t i = 0; i < values.size(); i += 2) {
                    ASSERT_EQ(values[i], 32767 * 4 / 32) << "input 3";
                    ASSERT_EQ(values[i + 1], 32767 * 5 / 32) << "input 4";
                }
            }
            EXPECT_EQ(pin->Disconnect(), S_OK);
            EXPECT_EQ(sink->InputPin()->Disconnect(), S_OK);
        }
        EXPECT_EQ(module.unregisterServer(), S_OK);
    }
    CoFreeUnusedLibraries();
    CoUninitialize();
}

}  // namespace
