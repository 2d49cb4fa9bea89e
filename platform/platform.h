// The one header through which our code reaches Win32, COM, the registry and
// DirectShow. On Windows it includes the toolchain's system headers; natively
// it includes our declarations in platform/native/, which keep the Windows
// names, types and slot orders so that one source compiles against either.
// UNICODE is not defined: TCHAR is char on both targets.
#pragma once

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <olectl.h>
#include <mmreg.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <ks.h>
#include <ksmedia.h>
#include <amvideo.h>
#include <control.h>
#include <evcode.h>

#else

#include "platform/native/types.h"
#include "platform/native/errors.h"
#include "platform/native/guid.h"
#include "platform/native/com.h"
#include "platform/native/registry.h"
#include "platform/native/kernel.h"
#include "platform/native/sync_objects.h"
#include "platform/native/address_wait.h"
#include "platform/native/text.h"
#include "platform/native/user.h"
#include "platform/native/dshow.h"
#include "platform/native/property_pages.h"

#endif
