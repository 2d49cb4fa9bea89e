// What the session hosts that run say of their driver sessions (asiorecord --sessions), and
// the recorder's notice of the other programs that share its card. A host is asked, never
// started: only the hosts of this user and logon session that already run answer, one per
// width.
#pragma once

#include "ASIOSource/host_protocol/protocol_messages.h"

#include <cstdint>
#include <string>
#include <vector>

struct HostSessionList {
    uint8_t pointerBits = 0;  // the host's width
    uint32_t hostProcessId = 0;
    std::vector<host_protocol::SessionEntry> sessions;
};

// Asks the host of each width that runs for its sessions, 64 bits first. `problems` gets a
// line for each host that runs but could not be asked; one that ends as it is asked (after its
// linger) counts as not running. Without named pipes (the native
// platform) no host runs.
std::vector<HostSessionList> askRunningHosts(std::vector<std::string> *problems);

// The --sessions report: each host, its sessions and their subscribers (process, width,
// inputs, format, captured, delivered and dropped buffers), or that no host runs.
std::string describeSessions(const std::vector<HostSessionList> &hosts);

// This process's id, as the hosts list its subscribers.
uint32_t ownProcessId();

// "Sharing \"<driver>\" with 1 other program (process 1234)", for the processes other than
// `ownProcessId` that subscribe to a session on `driver` in any host; empty when there is none.
std::string sharingNotice(const std::vector<HostSessionList> &hosts, const std::string &driver,
                          uint32_t ownProcessId);
