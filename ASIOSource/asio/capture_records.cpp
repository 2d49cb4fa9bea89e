/*
 * Defines the engine's shared driver handle, null until one is loaded.
 */
#include "ASIOSource/asio/capture_records.h"

IASIO *currentDriver = nullptr;
DriverInfo activeDriverInfo = {};
CaptureState *currentCaptureState = nullptr;
int32_t callbackMode = 0;
