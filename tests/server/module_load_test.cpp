// The built module as a host meets it: registered with its own DllRegisterServer, then reached
// only through the registry by CoCreateInstance, and capturing from a driver.
//
// This executable carries a capture engine of its own; the module must use its own state,
// never this one's.
#include "ASIOSource/asio/capture_records.h"
#include "ASIOSource/driver/driver_list.h"
#include "ASIOSource/session/callback_trampolines.h"
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "platform/platform.h"
#include "tests/support/com_ref.h"
#include "tests/support/fake_asio_driver.h"
#include "tests/support/module_registration.h"
#include "tests/support/sink_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

// Spells the class id of CLSID_ASIOSource in registry form, relative to HKEY_CLASSES_ROOT. If the
// two differed, the key checks would look at one class while CoCreateInstance made another.
const std::string kClassKey = "CLSID\\{CBCF4192-D7A7-4AE3-9DE2-1E08241AA5E1}";
const char kDriverName[] = "Module Test ASIO";

TEST(BuiltModule, AHostCreatesTheFilterByItsClassThroughTheRegistryAndRecordsFromADriver)
{
    FakeAsioDriver driver(kDriverName);  // installed before the module's driver list is read
    driver.script().driverThread = true;
    driver.script().inputChannels = 4;
    ComModule module(ASIOSOURCE_MODULE);
    ASSERT_TRUE(module.loaded());
    ASSERT_EQ(module.registerServer(), S_OK);
    // COM loads the file named here, which ties the CoCreateInstance below to the module just
    // registered.
    EXPECT_EQ(readRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", nullptr), module.fileName());

    {
        // The interface references live in this inner block so that they are gone before
        // canUnloadNow is expected to say S_OK; one still held would keep the module in use.
        ComRef<IBaseFilter> filter;
        ASSERT_EQ(CoCreateInstance(CLSID_ASIOSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   filter.outVoid()),
                  S_OK);
        CLSID clsid = GUID_NULL;
        EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_ASIOSource));
        EXPECT_EQ(currentCaptureState, nullptr) << "the module's engine state is its own";
        EXPECT_EQ(driverList, nullptr);

        ComRef<IPLASIOSourceFilter> selector;
        ASSERT_EQ(filter->QueryInterface(IID_IPLASIOSourceFilter, selector.outVoid()), S_OK);
        ASSERT_EQ(selector->SetDriver(kDriverName), S_OK);

        ComRef<IPin> output;
        ASSERT_EQ(filter->FindPin(L"Audio out", output.out()), S_OK);
        ComRef<CSinkFilter> sink(CSinkFilter::Create());
        // A null media type leaves the format to the two pins; their choice is read back below.
        ASSERT_EQ(output->Connect(sink->InputPin(), nullptr), S_OK);
        AM_MEDIA_TYPE type{};
        ASSERT_EQ(output->ConnectionMediaType(&type), S_OK);
        // The format block must hold at least a WAVEFORMATEX before the cast reads one.
        // ConnectionMediaType hands out a copy, whose block the caller frees.
        ASSERT_GE(type.cbFormat, sizeof(WAVEFORMATEX));
        EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX *>(type.pbFormat)->nChannels, 4) << "the probed inputs";
        FreeMediaType(type);

        // Downstream runs first, so that the sink is ready when the source delivers.
        ASSERT_EQ(sink->Run(0), S_OK);
        ASSERT_EQ(filter->Run(0), S_OK);
        driver.releaseBuffers(3);
        ASSERT_TRUE(sink->WaitForSamples(2, 10s));
        const std::vector<ReceivedSample> samples = sink->Samples();
        EXPECT_EQ(samples[0].start, 0);
        // 512 frames at 44 100 Hz last 116 099.77 units of 100 ns, cut to 116 099.
        EXPECT_EQ(samples[0].stop, 116099);
        EXPECT_EQ(samples[1].start, 116099);
        // 512 frames of 4 channels at 2 bytes each make 4096 bytes.
        EXPECT_EQ(samples[1].actualLength, 512 * 4 * 2);

        EXPECT_EQ(sink->Stop(), S_OK);
        EXPECT_EQ(filter->Stop(), S_OK);
        // Disconnect breaks only the pin's own end and is refused while its filter runs, so both
        // filters are stopped first and both pins are disconnected.
        EXPECT_EQ(output->Disconnect(), S_OK);
        EXPECT_EQ(sink->InputPin()->Disconnect(), S_OK);
        EXPECT_EQ(module.canUnloadNow(), S_FALSE) << "the filter is alive";
    }
    EXPECT_EQ(module.canUnloadNow(), S_OK);
    EXPECT_EQ(currentCaptureState, nullptr);
    CoFreeUnusedLibraries();  // COM lets go of the module it loaded

    EXPECT_EQ(module.unregisterServer(), S_OK);
    EXPECT_FALSE(registryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
    ComRef<IBaseFilter> none;
    EXPECT_EQ(CoCreateInstance(CLSID_ASIOSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, none.outVoid()),
              REGDB_E_CLASSNOTREG);
}

}  // namespace
