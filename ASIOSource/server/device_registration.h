// The filter as an audio capture device: one entry in CLSID_AudioInputDeviceCategory per
// ASIO driver the module reaches (driver_routes.h: its own width's, and the other width's
// through that width's host), which is how hosts that list capture devices find it. Each entry is made through IFilterMapper2::RegisterFilter with the filter's class, the
// driver's display name as friendly name and deviceInstanceName(driver key) as instance; the
// driver's key name then goes into the entry's property bag under kDriverKeyProperty, which
// the filter's IPersistPropertyBag::Load reads when the entry is bound, and the width that
// serves the driver goes into the entry as kServingWidthValue (category_entries.h).
#pragma once

#include "baseclasses/baseclasses.h"
#include "platform/platform.h"

// Instance names are at most this long: some runtimes copy them into fixed buffers.
inline constexpr int kDeviceInstanceChars = 38;

// "ASIO-" and the key name; a key name too long for that is cut to 24 characters and followed
// by "~" and eight hexadecimal digits of a hash of the whole name (letter case aside, as
// registry keys compare), so the name stays stable and distinct.
void deviceInstanceName(const char *keyName, WCHAR (&instance)[kDeviceInstanceChars + 1]);

// Removes the category entries of `filter` (every entry whose "CLSID" value names it), then
// adds one per reachable driver with `setup`'s merit and pins. So registering again drops
// the drivers removed since. Then lists this width's drivers in the other width's category
// (other_width_devices.h). The first failure ends the own list and is returned. With only the older
// IFilterMapper, which has no categories, it does nothing.
HRESULT registerCaptureDevices(const AMOVIESETUP_FILTER &setup);

// Removes every category entry whose "CLSID" value names `filter`, then the category's
// "Instance" key and the category's key when that removal left them empty, and this width's
// drivers from the other width's category. S_OK when none is
// left. Registering again with no driver left removes those empty keys the same way.
HRESULT unregisterCaptureDevices(REFCLSID filter);
