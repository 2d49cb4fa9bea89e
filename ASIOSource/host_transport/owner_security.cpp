/*
 * Builds a security descriptor in memory whose access list has one full-access entry for the
 * process's user and one for LocalSystem. build() fetches both SIDs first, since the list's size
 * depends on their lengths, then links list and owner into the descriptor. The descriptor and
 * attributes hold pointers into this object's members, so the object must outlive each use of
 * attributes().
 */
#include "ASIOSource/host_transport/owner_security.h"

namespace host_transport {

namespace {

HRESULT lastError() { return HRESULT_FROM_WIN32(GetLastError()); }

HRESULT tokenUser(std::vector<BYTE> *sid)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return lastError();
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const BOOL read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    const HRESULT hr = read ? S_OK : lastError();
    CloseHandle(token);
    if (FAILED(hr))
        return hr;
    const PSID user = reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid;
    // User.Sid points into the local buffer, so the SID is copied out before that buffer goes.
    sid->resize(GetLengthSid(user));
    if (!CopySid(static_cast<DWORD>(sid->size()), sid->data(), user))
        return lastError();
    return S_OK;
}

}  // namespace

HRESULT OwnerSecurity::build()
{
    HRESULT hr;
    if (FAILED(hr = tokenUser(&m_user)))
        return hr;
    m_system.resize(SECURITY_MAX_SID_SIZE);
    DWORD systemSize = static_cast<DWORD>(m_system.size());
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, m_system.data(), &systemSize))
        return lastError();
    m_system.resize(systemSize);

    // Two access-allowed entries, each its header and mask followed by the SID in place of
    // the entry's SidStart field.
    const DWORD entry = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    // For a 28-byte user SID and the 12-byte system SID: 8 for the ACL header, 2 * 8 for the
    // entries, 28 and 12 make 64. The next line rounds up to a multiple of 4, as an ACL's size
    // requires.
    const DWORD aclBytes = sizeof(ACL) + 2 * entry + GetLengthSid(user()) + GetLengthSid(system());
    m_acl.assign((aclBytes + 3) & ~3u, 0);
    PACL acl = reinterpret_cast<PACL>(m_acl.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(m_acl.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user()) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system()))
        return lastError();
    if (!InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&m_descriptor, user(), FALSE) ||
        !SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE))
        return lastError();
    m_attributes = {sizeof m_attributes, &m_descriptor, FALSE};
    // Set last, so a build that fails part way never exposes a half-filled descriptor.
    m_built = true;
    return S_OK;
}

}  // namespace host_transport
