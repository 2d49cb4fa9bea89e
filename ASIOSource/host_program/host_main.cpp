// ASIOSourceHost.exe: the session host of this program's width for the user and logon session
// that start it. The filter's launcher starts it from the filter's own folder when no host
// answers; it serves every process of that user and session, then ends after the linger.
#include "ASIOSource/host_program/catalogue_sessions.h"
#include "ASIOSource/host_program/pipe_server.h"
#include "ASIOSource/host_transport/host_names.h"
#include "ASIOSource/host_transport/host_program_contract.h"

#include <cstdio>

int main()
{
    using namespace host_transport;
    ProcessIdentity identity;
    OwnerSecurity security;
    HRESULT hr;
    if (FAILED(hr = currentProcessIdentity(&identity)) || FAILED(hr = security.build())) {
        std::printf("the session host cannot read its user (0x%08lx)\n", static_cast<unsigned long>(hr));
        return kHostExitFailed;
    }
    host_program::CatalogueSessions sessions;
    host_program::PipeServer server(sessions, identity, hostPipeName(kOwnPointerBits, identity),
                                    hostObjectName(kOwnPointerBits, identity, "host"), security,
                                    kHostLingerMs);
    return server.run();
}
