#include "ASIOSource/host_program/catalogue_sessions.h"

#include "ASIOSource/asio/driver_catalogue.h"

#include <new>

namespace host_program {

using namespace host_protocol;

bool CatalogueSessions::listDrivers(std::vector<DriverEntry> *drivers)
{
    try {
        for (const CatalogueDriver &driver : selectableDrivers()) {
            if (drivers->size() == kMaxDrivers)
                break;
            drivers->push_back({driver.keyName, driver.name, driver.displayName, driver.classId});
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The probe reply has no text of its own: "not implemented" as the creation result says that
// the host did not try.
bool CatalogueSessions::probeDriver(const std::string &, DriverInfo *, int32_t *creation)
{
    *creation = E_NOTIMPL;
    return false;
}

CaptureError CatalogueSessions::subscribe(const ClientFacts &, const Subscribe &, SubscribeReply *reply)
{
    reply->status.text = kNotServedYet;
    return CaptureError::startRefused;
}

// No subscription is ever granted, so none is ever ended.
void CatalogueSessions::unsubscribe(uint32_t) {}

PanelOutcome CatalogueSessions::openControlPanel(const std::string &) { return PanelOutcome::unavailable; }

bool CatalogueSessions::statistics(uint32_t, SubscriptionStatistics *) { return false; }

}  // namespace host_program
