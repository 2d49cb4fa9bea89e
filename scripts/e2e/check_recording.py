#!/usr/bin/env python3
"""Checks a WAV file recorded from the simulated ASIO driver in pattern mode.

The driver's input channel c carries, at absolute frame n (counted from the driver's start),
the 32-bit word pattern(c, n) = int32(uint32(n) * 2654435761 + uint32(c) * 1779033703). The
filter drops the first buffer of every run and turns each word s into the 16-bit sample
trunc(float32(s) * 2^-31 * 32767), so channel c of frame k of the file must hold the conversion
of pattern(first_channel + c, k + first_frame), first_frame being one buffer unless --first-frame
says otherwise. With --times, the log of media
sample times ("start stop bytes" per line) must run [0, D], [D, 2D], ... without a gap,
D being trunc(float32(float32(buffer) / float32(rate)) * float32(10^7)).
"""

import argparse
import re
import struct
import sys

FRAME_MULTIPLIER = 2654435761
CHANNEL_MULTIPLIER = 1779033703


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def pattern(channel, frame):
    word = (frame * FRAME_MULTIPLIER + channel * CHANNEL_MULTIPLIER) & 0xFFFFFFFF
    return word - (1 << 32) if word & 0x80000000 else word


def to_pcm16(word):
    x = f32(float(word)) * 2.0**-31
    x = max(-1.0, min(1.0, x))
    return int(x * 32767.0)


def stored(word, sample_type):
    """What the driver stores for `word`: ("int", v, k) or ("float", x)."""
    if sample_type.startswith("Float32"):
        return ("float", f32(f32(float(word)) / 2.0**31))
    if sample_type.startswith("Float64"):
        return ("float", word / 2.0**31)
    # Int16, Int24, Int32 with their width as valid bits; Int32LSB16 .. Int32MSB24 with the last.
    integer = re.fullmatch(r"Int(16|24|32)(?:LSB|MSB)(16|18|20|24)?", sample_type)
    if not integer:
        fail(f"unknown sample type {sample_type}")
    k = int(integer.group(2) or integer.group(1))
    return ("int", word >> (32 - k), k)


def to_output(sample, bits, is_float):
    """The conversion rules, for one stored sample into the output format."""
    if sample[0] == "int":
        _, v, k = sample
        w = v << (32 - k)
        if w >= 1 << 31:
            w -= 1 << 32
        if is_float:
            return f32(v * 2.0**-(k - 1)) if k <= 24 else f32(f32(float(w)) * 2.0**-31)
        if k <= bits:
            return v << (bits - k)
        if bits == 16:
            return to_pcm16(w)
        return w >> 8
    x = sample[1]
    if is_float:
        x = f32(x)
        return 0.0 if x != x else x
    if x != x:
        return 0
    x = max(-1.0, min(1.0, x))
    return int(x * float((1 << (bits - 1)) - 1))


def frame_duration(buffer_frames, rate):
    return int(f32(f32(f32(buffer_frames) / f32(rate)) * f32(1.0e7)))


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF WAVE file")
    riff_size = struct.unpack_from("<I", data, 4)[0]
    if riff_size != len(data) - 8:
        raise ValueError(f"RIFF size {riff_size} but the file holds {len(data) - 8} bytes after it")
    fmt = None
    pcm = None
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if len(body) != size:
            raise ValueError(f"chunk {chunk!r} is cut short")
        if chunk == b"fmt ":
            fmt = body
        elif chunk == b"data":
            pcm = body
        at += 8 + size + (size & 1)
    if fmt is None or pcm is None:
        raise ValueError("missing fmt or data chunk")
    tag, channels, rate, avg, align, bits = struct.unpack_from("<HHIIHH", fmt, 0)
    if tag == 0xFFFE and len(fmt) >= 40:
        sub = struct.unpack_from("<I", fmt, 24)[0]
        tag = sub if sub in (1, 3) else tag
    return {"tag": tag, "channels": channels, "rate": rate, "avg": avg, "align": align,
            "bits": bits, "fmt_bytes": len(fmt), "pcm": pcm}


def fail(message):
    print(f"check_recording: {message}", file=sys.stderr)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("wav")
    parser.add_argument("--times", help="log of sample times written with the recording")
    parser.add_argument("--channels", type=int, default=2)
    parser.add_argument("--first-channel", type=int, default=0, help="the driver input of the file's channel 0")
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("--buffer-frames", type=int, default=512)
    parser.add_argument("--first-frame", default=None,
                        help="the driver frame of the file's frame 0 (default: one buffer, as a run drops its "
                             "first), or 'any' for a whole number of buffers found from the file (a capture that "
                             "joined a running driver)")
    parser.add_argument("--frames", type=int, help="exact number of frames expected")
    parser.add_argument("--min-frames", type=int, default=1)
    parser.add_argument("--sample-type", default="Int32LSB",
                        help="the driver's sample type, or one per channel separated by commas")
    parser.add_argument("--bits", type=int, default=16, choices=(16, 24, 32))
    parser.add_argument("--float", action="store_true", help="32-bit IEEE float samples")
    args = parser.parse_args()
    if args.float and args.bits != 32:
        fail("float samples have 32 bits")
    types = args.sample_type.split(",")
    types += [types[-1]] * (args.channels - len(types))
    width = args.bits // 8

    try:
        wav = read_wav(args.wav)
    except (OSError, ValueError) as e:
        fail(f"{args.wav}: {e}")
    expected_format = {"tag": 3 if args.float else 1, "channels": args.channels, "rate": args.rate,
                       "bits": args.bits, "align": width * args.channels, "avg": width * args.channels * args.rate}
    for key, value in expected_format.items():
        if wav[key] != value:
            fail(f"format field {key} is {wav[key]}, expected {value}")

    pcm = wav["pcm"]
    align = wav["align"]
    if len(pcm) % align:
        fail(f"data chunk of {len(pcm)} bytes is not a whole number of {align}-byte frames")
    frames = len(pcm) // align
    if args.frames is not None and frames != args.frames:
        fail(f"{frames} frames, expected exactly {args.frames}")
    if frames < args.min_frames:
        fail(f"{frames} frames, expected at least {args.min_frames}")

    count = frames * args.channels
    if args.float:
        samples = struct.unpack(f"<{count}f", pcm)
    elif width == 3:
        samples = [int.from_bytes(pcm[3 * i:3 * i + 3], "little", signed=True) for i in range(count)]
    else:
        samples = struct.unpack(f"<{count}{'h' if width == 2 else 'i'}", pcm)
    def expected(k, c):
        return to_output(stored(pattern(args.first_channel + c, first + k), types[c]), args.bits, args.float)

    def holds(k, c, want):
        got = samples[k * args.channels + c]
        # Floats compare by their bits, so that -0.0 and 0.0 differ.
        return struct.pack("<f", got) == struct.pack("<f", want) if args.float else got == want

    if args.first_frame is None:
        first = args.buffer_frames
    elif args.first_frame == "any":
        # The first whole buffer whose frames match the file's first two (10 minutes of buffers at most).
        probe = min(frames, 2)
        for buffers in range(0, 600 * args.rate // args.buffer_frames + 1):
            first = buffers * args.buffer_frames
            if all(holds(k, c, expected(k, c)) for k in range(probe) for c in range(args.channels)):
                break
        else:
            fail("no driver frame at a whole number of buffers matches the file's first frames")
    else:
        first = int(args.first_frame)
    for k in range(frames):
        for c in range(args.channels):
            want = expected(k, c)
            if not holds(k, c, want):
                fail(f"frame {k} channel {c} holds {samples[k * args.channels + c]}, the pattern of input "
                     f"{args.first_channel + c} in {types[c]} gives {want} (driver frame {first + k})")

    checked_times = 0
    if args.times:
        duration = frame_duration(args.buffer_frames, args.rate)
        expected_start = 0
        logged_bytes = 0
        with open(args.times) as f:
            for line_number, line in enumerate(f, 1):
                start, stop, size = line.split()
                if start == "-":
                    fail(f"{args.times}:{line_number}: a media sample without times")
                start, stop, size = int(start), int(stop), int(size)
                if start != expected_start or stop != start + duration:
                    fail(f"{args.times}:{line_number}: times [{start}, {stop}], expected "
                         f"[{expected_start}, {expected_start + duration}]")
                if size != args.buffer_frames * align:
                    fail(f"{args.times}:{line_number}: {size} bytes, expected {args.buffer_frames * align}")
                expected_start = stop
                logged_bytes += size
                checked_times += 1
        if logged_bytes < len(pcm):
            fail(f"the times log covers {logged_bytes} bytes, the file holds {len(pcm)}")

    print(f"check_recording: {args.wav}: {frames} frames from driver frame {first} of {args.channels} channels "
          f"of {args.sample_type} at "
          f"{args.rate} Hz match the pattern in {args.bits}-bit{' float' if args.float else ''} samples; "
          f"{checked_times} sample times continuous")


if __name__ == "__main__":
    main()
