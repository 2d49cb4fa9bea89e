// Choosing the recording format through the source pin's IAMStreamConfig, as capture hosts do:
// walk the listed capabilities and set the first one that has what was asked for.
#pragma once

#include "platform/platform.h"
#include "tools/asio_record/record_options.h"

#include <string>

// True when the options ask for no format of their own.
bool keepsDefaultFormat(const RecordOptions &options);

// Sets on `source`'s output pin the first listed format with the options' rate, channel count
// and sample size (a field left at 0 takes the pin's current one). False with a reason in
// `error`, naming the formats there are, when none matches or the pin refuses it.
bool chooseStreamFormat(IBaseFilter *source, const RecordOptions &options, std::string *error);
