// The audio capture device category (CLSID_AudioInputDeviceCategory) as hosts see it, through
// the system device enumerator: every entry's friendly name, and an entry bound to its filter
// the way hosts bind it (IMoniker::BindToObject, which loads the filter from the entry).
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

// The friendly names in the enumerator's order; S_OK also for an empty category.
HRESULT listCaptureDevices(std::vector<std::string> *names);

// Binds the first entry whose friendly name is exactly `name`; VFW_E_NOT_FOUND when none is.
HRESULT bindCaptureDevice(const std::string &name, IBaseFilter **filter);
