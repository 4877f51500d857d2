/*
 * Decides who may execute: by password once accounts exist, otherwise by a loopback address.
 */
#include "host/authentication.h"

namespace halvo {

bool IsLoopbackLocation(const std::string& remoteLocation) { return remoteLocation.rfind("127.", 0) == 0; }

void AuthenticateClient(const TAccountFile& accounts, const TTolvaClientIdentity& ident,
                        TTolvaAccessPermissions& perm) {
  const bool allowed = accounts.Empty() ? IsLoopbackLocation(ident.RemoteLocation)
                                        : accounts.Verify(ident.UserName, ident.Password);
  if (allowed) perm.Include(TTolvaAccessPermission::mwapExecute);
}

}  // namespace halvo
