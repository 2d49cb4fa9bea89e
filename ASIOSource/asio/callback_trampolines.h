// The host callbacks of each driver session. A driver's callbacks carry no context, so each
// place in the session table (driver_session.h) has a set of its own: four plain functions
// that name their session by a template argument and forward to the buffer-switch path.
#pragma once

#include "ASIOSource/asio/asio_interface.h"

#include <cstdint>

// The callbacks of session `slot`, 0 .. kMaxSessions-1.
ASIOCallbacks sessionCallbacks(int32_t slot);
