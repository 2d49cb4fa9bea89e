// The simulated driver module's counts of live objects and server locks, which decide
// DllCanUnloadNow. Both are changed with interlocked operations: objects are released on any
// thread. Also the buffers that the drivers of the module lost to late hosts, which the
// export SimulatedAsioLostBuffers reports to tests, and per driver entry the objects created
// and released and the clocks started and stopped (simulated_asio_counts.h).
#pragma once

#include <cstdint>

void moduleObjectCreated();
void moduleObjectDestroyed();
void moduleLockServer(bool lock);
bool moduleCanUnload();
void moduleBuffersLost(int64_t count);

enum class DriverEvent { created, released, started, stopped };
void moduleDriverEvent(int entry, DriverEvent event);
