// The run's monitor: a thread of the module that lives from a successful driver start until
// the owner ends the run, and does for the run what the driver's callback thread must not:
//   - it has "Unsupported ASIO format" shown, on a thread of its own, since the box is modal
//     and the run must neither wait for it nor keep it from ending;
//   - it restarts the driver when the driver asks (reset or resync request, a rate change);
//   - it restarts a driver that has stopped calling back for max(1 s, 10 buffer periods),
//     once per run, and ends the run when that does not bring the buffers back.
//
// Thread contract: the monitor wakes every few milliseconds and at once when the run ends;
// between wakes it reads only the lock-free flags and counts of the buffer-switch path.
// Restarts take the engine lock (driver_lifecycle.cpp); failures are reported to the run's
// owner after the lock is released. stopRunMonitor is called by the owner's thread without the
// engine lock, so a restart in progress finishes before it returns.
#pragma once

// Starts the monitor of the run that has just started; called with the engine lock held.
void startRunMonitor();
// Ends the monitor and waits for it. Does nothing when none runs. Never with the engine lock.
void stopRunMonitor();

// Shows "Unsupported ASIO format" on a thread of its own that nobody waits for. The module
// counts as busy until the box is dismissed.
void showUnsupportedFormatBox();
// True while a box shown so is open (or its thread has not yet come to it).
bool unsupportedFormatBoxOpen();

// Whether a silent driver is restarted; on by default. Tests that pace a driver by hand, and
// so leave it silent as long as they like, switch it off.
void setSilentDriverWatchdog(bool enabled);
