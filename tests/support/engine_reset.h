// Puts the capture engine's module-wide state back to a fresh module's, for the tests of every
// layer: the open run ended by its owner, no driver list (so the next start or filter
// enumerates the drivers installed now), no driver, no current record, no driver facts, no
// buffer switch admitted, the engine's own allocator.
#pragma once

void resetCaptureEngine();
