// The filter's class identifier and custom interfaces are declared once, in the public header
// that hosts use; the module's sources reach them through it.
#pragma once

#include "platform/platform.h"

#include "asiosource/asiosource.h"
