/*
 * Returns the filter's first pin in the given direction, with a reference the caller must release,
 * or null if there is none; pins passed over are released.
 */
#include "tools/asio_record/recording_graph.h"

IPin *findPin(IBaseFilter *filter, PIN_DIRECTION direction) {
    IEnumPins *pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
    IPin *found = nullptr;
    IPin *pin = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) {
            found = pin;
        } else {
            pin->Release();
        }
    }
    pins->Release();
    return found;
}
