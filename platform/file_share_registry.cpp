/*
 * Decides whether a new handle may join those already open on the same key. Handles are not stored
 * one by one: each key has a table of counts by access and share mode, and TryAcquire tests the
 * request against every pair in use before it counts it. Release must therefore be given the same
 * key, access and share as the acquire it undoes. Both run under the mutex, so test and count are
 * one step.
 */
#include "platform/file_share_registry.h"

namespace halvo {

namespace {
bool Reads(TFileAccess a) { return a != TFileAccess::faWrite; }
bool Writes(TFileAccess a) { return a != TFileAccess::faRead; }
bool LetsRead(TFileShare s) { return s != TFileShare::fsExclusive; }
bool LetsWrite(TFileShare s) { return s == TFileShare::fsDenyNone; }
}  // namespace

// Checked in both directions: a reader with fsDenyWrite is refused beside an open faReadWrite
// handle even if that one shares with fsDenyNone.
bool ShareModesCompatible(TFileAccess access, TFileShare share, TFileAccess other_access, TFileShare other_share) {
  if (Reads(access) && !LetsRead(other_share)) return false;
  if (Writes(access) && !LetsWrite(other_share)) return false;
  if (Reads(other_access) && !LetsRead(share)) return false;
  if (Writes(other_access) && !LetsWrite(share)) return false;
  return true;
}

bool TFileShareRegistry::TryAcquire(const std::string& key, TFileAccess access, TFileShare share) {
  std::lock_guard<std::mutex> guard(mutex_);
  THolders& holders = files_[key];
  for (int a = 0; a < 3; ++a)
    for (int s = 0; s < 3; ++s)
      if (holders.count[a][s] > 0 &&
          !ShareModesCompatible(access, share, static_cast<TFileAccess>(a), static_cast<TFileShare>(s)))
        return false;  // a conflicting holder exists, so the entry is not empty and stays
  ++holders.count[static_cast<int>(access)][static_cast<int>(share)];
  return true;
}

void TFileShareRegistry::Release(const std::string& key, TFileAccess access, TFileShare share) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(key);
  if (it == files_.end()) return;
  int& c = it->second.count[static_cast<int>(access)][static_cast<int>(share)];
  if (c > 0) --c;
  for (auto& row : it->second.count)
    for (int n : row)
      if (n > 0) return;
  files_.erase(it);
}

}  // namespace halvo
