// OwnerSecurity: security attributes that give access to the process's own user and to the
// system (LocalSystem) and to no one else, for the host's pipe, mappings and events. The user
// comes from the process token; the access list is built entry by entry, not from a text form.
// An object created with them also has this user as its owner.
#pragma once

#include "platform/platform.h"

#include <vector>

namespace host_transport {

class OwnerSecurity {
public:
    OwnerSecurity() = default;
    OwnerSecurity(const OwnerSecurity &) = delete;
    OwnerSecurity &operator=(const OwnerSecurity &) = delete;

    // Builds the descriptor; until it succeeds attributes() is null.
    HRESULT build();
    SECURITY_ATTRIBUTES *attributes() { return m_built ? &m_attributes : nullptr; }
    PSID user() { return m_user.data(); }
    PSID system() { return m_system.data(); }

private:
    std::vector<BYTE> m_user;
    std::vector<BYTE> m_system;
    std::vector<BYTE> m_acl;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
    bool m_built = false;
};

}  // namespace host_transport
