// Recovery of a folder: every journal of an interrupted fail-safe commit is replayed or removed before
// any table of the folder is opened.
//
// A complete journal is applied in the direction its kind gives (after images forward, before images
// backward; a journal of both kinds by the class in use, then by the hook's answer, else forward),
// every table file it wrote is synced, then it is removed and the folder synced. An incomplete one is
// removed untouched: its commit never wrote a table file. Backward journals are replayed newest first
// and forward ones oldest first, by the number in their names, so an older image is never written
// over a newer commit. A record naming a file outside the folder is refused.
#pragma once

#include <functional>
#include <string>

#include "platform/file_system.h"

namespace halvo {

enum ThvJournalRecoveryEvent {
  jreDecide = 0,          // a journal of both kinds: answer true to apply the after images
  jreIncomplete = 1,      // an incomplete journal was removed
  jreApplyFailure = 2,    // applying a journal failed; recovery stops
  jreOtherFailure = 3,    // a journal could not be read as one; recovery goes on with the next
};

// (event, database name, folder, error message or "", journal file name) -> for jreDecide, whether to
// apply after images; ignored for the other events.
using ThvJournalRecoveryHook = std::function<bool(int event, const std::string& database, const std::string& folder,
                                                  const std::string& message, const std::string& journal)>;

// The process-wide hook; an empty function removes it.
void SetJournalRecoveryHook(ThvJournalRecoveryHook hook);

struct ThvRecoveryResult {
  int applied = 0;     // complete journals replayed
  int incomplete = 0;  // incomplete journals removed
  int failed = 0;      // journals that could not be read, reported to the hook and left in place
};

// Recovers folder. A folder that does not exist fails with 10018. Without a hook every failure
// propagates; with one, a failure while applying is reported (event 2) and then raised all the same,
// so that the folder is not opened half recovered.
ThvRecoveryResult RecoverFolder(IFileSystem& file_system, const std::string& database, const std::string& folder);

// True when folder holds a complete journal (a folder that cannot be recovered must not be served).
bool HasCompleteJournal(IFileSystem& file_system, const std::string& folder, std::string* journal = nullptr);

}  // namespace halvo
