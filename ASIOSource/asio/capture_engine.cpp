#include "ASIOSource/asio/capture_engine.h"

#include "ASIOSource/asio/driver_list.h"

#include <new>

bool ensureDriverList()
{
    if (driverList == nullptr)
        driverList = new (std::nothrow) DriverList();
    return driverList != nullptr;
}
