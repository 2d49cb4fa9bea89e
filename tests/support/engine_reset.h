// Puts the capture engine's module-wide state back to a fresh module's, for the tests of every
// layer: the open run ended by its owner, no driver list (so the next start or filter
// enumerates the drivers installed now), no driver, no current record, no driver facts, no
// buffer switch admitted, the engine's own allocator. One thing differs from a fresh module:
// the silent-driver watchdog is off, since tests pace their fake drivers by hand and may leave
// them silent for as long as they check; the watchdog's own tests switch it on.
#pragma once

void resetCaptureEngine();
