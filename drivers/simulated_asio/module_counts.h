// The simulated driver module's counts of live objects and server locks, which decide
// DllCanUnloadNow. Both are changed with interlocked operations: objects are released on any
// thread.
#pragma once

void moduleObjectCreated();
void moduleObjectDestroyed();
void moduleLockServer(bool lock);
bool moduleCanUnload();
