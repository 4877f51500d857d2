// The server-level authentication the host installs as the server's OnAuthenticate. It is asked
// only for services registered as needing authentication; others stay open to all.
//
// With accounts configured, a request whose user name and password match an account may execute.
// With none configured, only clients on the loopback interface may, so that a fresh server is not
// open to the network.
#pragma once

#include <string>

#include "host/accounts.h"
#include "server/client_identity.h"

namespace halvo {

// True for "127.x.y.z:port" (and the bare address).
bool IsLoopbackLocation(const std::string& remoteLocation);

// Adds mwapExecute to perm when ident may execute; never removes what another handler granted.
void AuthenticateClient(const TAccountFile& accounts, const TTolvaClientIdentity& ident,
                        TTolvaAccessPermissions& perm);

}  // namespace halvo
