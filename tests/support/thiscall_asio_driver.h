/* ThiscallAsioDriver.dll: an ASIO driver for the Windows tests, a COM in-process server whose
 * driver objects present the table of thiscall_asio_vtable.h, built in C without the filter's
 * declaration of the interface. regsvr32 (DllRegisterServer) installs it as every driver is
 * installed: its class under HKEY_CLASSES_ROOT "CLSID" and an entry under HKEY_LOCAL_MACHINE
 * "SOFTWARE\ASIO".
 *
 * What it answers, for tests to compare with: the facts below; getChannelInfo names input c
 * "In c+1" and output c "Out c+1", all of sample type 18 (32-bit little-endian integers);
 * getClockSources gives one source, "Internal"; future(selector, opt) writes the selector to
 * the int32_t at opt and returns 0x3f4847a0 (null opt: -998). Each method called on anything
 * but one of its objects returns TA_WRONG_OBJECT (or writes nothing).
 *
 * Once started, a thread of its own fills input channel c of buffer n (counted from 0 at
 * start, halves alternating from half 0) with pattern(c, frame) = int32(uint32(frame) *
 * 2654435761 + uint32(c) * 1779033703) for its absolute frames, and calls the host: with
 * bufferSwitchTimeInfo when the host answers the time-information query with 1, otherwise with
 * bufferSwitch; the environment variable THISCALL_ASIO_CALLBACKS=plain, read at createBuffers,
 * makes it use bufferSwitch always. Buffers follow each other at the rate's pace. stop() returns
 * once no callback is in progress. */
#ifndef THISCALL_ASIO_DRIVER_H
#define THISCALL_ASIO_DRIVER_H

#define TA_DRIVER_NAME "Thiscall Test Driver"
#define TA_CLSID_TEXT "{210E61D5-429A-4EBC-87B1-01E2C2706185}"
#define TA_DRIVER_VERSION 3
#define TA_ERROR_MESSAGE "thiscall test driver: no error"
#define TA_INPUTS 2
#define TA_OUTPUTS 2
#define TA_MIN_SIZE 64
#define TA_MAX_SIZE 4096
#define TA_PREFERRED_SIZE 512
#define TA_GRANULARITY (-1)
#define TA_INPUT_LATENCY 512
#define TA_OUTPUT_LATENCY 1024
#define TA_RATE 44100.0
#define TA_OTHER_RATE 48000.0 /* the one other rate it accepts */
#define TA_SAMPLE_TYPE 18
#define TA_WRONG_OBJECT (-4242)

#endif
