// A host whose thread is in the multithreaded apartment, with the simulated driver registered
// "Apartment" as most real drivers are: COM alone does not create the driver there, and yet
// the filter selects it, reports its facts and records through the system's graph.
#include "ASIOSource/filter/asio_source_interfaces.h"
#include "drivers/simulated_asio/simulated_asio_ids.h"
#include "tests/e2e/host/check_log.h"

#include <thread>

// Everything runs on a thread of its own because COM apartments belong to threads, and the
// caller's thread may already have joined another kind. The lambda captures the parameters and the
// log by reference, which holds only because the join below comes before the return.
int checkFromTheMultithreadedApartment(CheckLog &log, const std::string &driver, const std::string &outputPrefix) {
    std::thread host([&] {
        log.expectHr(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK, "the host's thread joins the MTA");
        APTTYPE type = APTTYPE_CURRENT;
        APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
        log.expect(SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA,
                   "CoGetApartmentType says the multithreaded apartment");
        const std::string server = std::string("CLSID\\") + kSimulatedAsioClsidText + "\\InprocServer32";
        log.expect(registryText(HKEY_CLASSES_ROOT, server, "ThreadingModel") == "Apartment",
                   "the simulated driver is registered \"Apartment\"");

        // Stays null when creation fails as expected. If COM does create the driver, the check
        // fails but the object is still released below.
        void *direct = nullptr;
        const HRESULT plain = CoCreateInstance(CLSID_SimulatedAsioDriver, nullptr, CLSCTX_INPROC_SERVER,
                                               CLSID_SimulatedAsioDriver, &direct);
        char text[96];
        std::snprintf(text, sizeof text, "COM does not create the driver in this apartment itself (0x%08X)",
                      static_cast<unsigned>(plain));
        log.expect(FAILED(plain), text);
        if (direct) static_cast<IUnknown *>(direct)->Release();

        IBaseFilter *filter = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_ASIOSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void **>(&filter));
        // A failure here skips the selection and the facts, but the graph check further down still
        // runs.
        if (log.expectHr(hr, S_OK, "CoCreateInstance(CLSID_ASIOSource) in the MTA")) {
            IPLASIOSourceFilter *select = nullptr;
            IPLASIOSourceConfig *config = nullptr;
            filter->QueryInterface(IID_IPLASIOSourceFilter, reinterpret_cast<void **>(&select));
            filter->QueryInterface(IID_IPLASIOSourceConfig, reinterpret_cast<void **>(&config));
            if (log.expect(select && config, "the filter answers its selection and configuration interfaces")) {
                // The driver is selected before its facts are asked for, so that they concern this
                // driver.
                log.expectHr(select->SetDriver(driver.c_str()), S_OK, "SetDriver(\"" + driver + "\") in the MTA");
                // Zeroed so that a failed GetDriverFacts also fails the next check instead of
                // leaving it to read indeterminate values.
                PLASIODriverFacts facts = {};
                log.expectHr(config->GetDriverFacts(&facts), S_OK, "GetDriverFacts in the MTA");
                log.expect(facts.inputChannels > 0 && facts.sampleRate > 0, "the facts name inputs and a rate");
            }
            // Each pointer is tested on its own, since one query can succeed while the other
            // leaves null.
            if (select) select->Release();
            if (config) config->Release();
            filter->Release();
        }
        // The whole graph from this thread: the grabbed recording is checked afterwards.
        checkGrabberGraph(log, driver, outputPrefix);
        // Must run on the thread that called CoInitializeEx, and after the interfaces obtained
        // above have been released.
        CoUninitialize();
    });
    host.join();
    return log.failures();
}
