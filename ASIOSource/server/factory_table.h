// The module's class-factory table and the filter's setup records, which the base classes'
// class objects and registration routines are driven by.
#pragma once

#include "baseclasses/baseclasses.h"

extern const AMOVIESETUP_MEDIATYPE sudASIOSourcePinTypes;
extern const AMOVIESETUP_PIN sudASIOSourcePin;
extern const AMOVIESETUP_FILTER sudASIOSource;
