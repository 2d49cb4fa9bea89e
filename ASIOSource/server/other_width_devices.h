// This width's drivers in the other width's device list. A filter of the other width lists
// the drivers of this width that it reaches through this width's host (driver_routes.h). The
// width registered last writes them into the other width's category, by copying its own
// entries there, so that both lists are whole in whichever order the widths are registered,
// and the width unregistered takes its drivers out of the other's list as it goes.
#pragma once

#include "platform/platform.h"

// When the other width's filter is registered beside its host program: replaces the entries
// of the other width's category that this width serves with copies of this width's entries for the drivers that
// the other width's filter reaches. The first failure is returned; S_OK when there is nothing
// to do.
HRESULT listInOtherWidth(REFCLSID filter);

// Removes the entries of the other width's category whose drivers this width serves.
HRESULT removeFromOtherWidth(REFCLSID filter);
