// Marks the functions that the native platform library exports.
#pragma once

#define PLATFORM_API __attribute__((visibility("default")))
