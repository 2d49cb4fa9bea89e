// The DirectShow subset that this system uses, for native builds; Windows builds use the
// system headers instead. Declarations keep the Windows names, types and slot orders so that
// one source compiles against either.
#pragma once

#include "platform/native/dshow_codes.h"
#include "platform/native/dshow_records.h"
#include "platform/native/dshow_interfaces.h"
#include "platform/native/dshow_guids.h"
#include "platform/native/dshow_devices.h"
#include "platform/native/dshow_capture.h"
