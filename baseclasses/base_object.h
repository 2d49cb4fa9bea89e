#pragma once
// CBaseObject: every framework object counts itself in the module's active-object count, which
// decides whether the module may be unloaded.

#include "platform/platform.h"

class CBaseObject {
public:
    explicit CBaseObject(const TCHAR *name);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject &) = delete;
    CBaseObject &operator=(const CBaseObject &) = delete;

    // Objects of this module alive now (each module links its own copy of the framework).
    static LONG ObjectsActive();
};
