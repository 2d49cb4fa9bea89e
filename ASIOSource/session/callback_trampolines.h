// The host callbacks of each driver session. A driver's callbacks carry no context, so each
// place in the session table (driver_session.h) has sets of its own, one per generation: four
// plain functions that name their session and generation by template arguments and forward
// to the buffer-switch path while their generation is the place's current one.
#pragma once

#include "ASIOSource/asio/asio_interface.h"

#include <cstdint>

// The callbacks of session `slot`, 0 .. kMaxSessions-1, generation 0 .. kCallbackGenerations-1.
ASIOCallbacks sessionCallbacks(int32_t slot, int32_t generation);
