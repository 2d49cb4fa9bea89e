#include "baseclasses/base_object.h"

namespace {
// Objects are created and destroyed on any thread.
LONG volatile activeObjects = 0;
}

CBaseObject::CBaseObject(const TCHAR *)
{
    InterlockedIncrement(&activeObjects);
}

CBaseObject::~CBaseObject()
{
    InterlockedDecrement(&activeObjects);
}

LONG CBaseObject::ObjectsActive()
{
    return InterlockedCompareExchange(&activeObjects, 0, 0);
}
