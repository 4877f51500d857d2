/*
 * Binds a header block to a transaction by pinning it through the buffer manager. Construction
 * only records the arguments; Fetch must run before the data is used, and derived classes choose
 * the block by overriding HeaderBlockNumber.
 */
#include "storage/file_header_access.h"

#include "storage/engine_error.h"

namespace halvo {

ThvBaseFileHeaderAccess::ThvBaseFileHeaderAccess(ThvBlockAccess& access, ThvBaseTransaction* transaction,
                                                 bool for_writing)
    : access_(access), transaction_(transaction), for_writing_(for_writing) {}

void ThvBaseFileHeaderAccess::Fetch(bool for_writing) {
  header_.Release();  // an upgrade gives up the read pin before fetching for writing
  for_writing_ = for_writing;
  uint32_t number = HeaderBlockNumber();
  ThvBufferManager& manager = access_.Manager();
  // Block 0 goes through HeaderBlock in both modes; other numbers use the ordinary read or write
  // call.
  if (number == 0) {
    header_ = manager.HeaderBlock(access_.File(), transaction_, for_writing);
  } else {
    header_ = for_writing ? manager.WriteBlock(access_.File(), number, transaction_)
                          : manager.ReadBlock(access_.File(), number, transaction_);
  }
}

void ThvBaseFileHeaderAccess::RequireWriting() const {
  if (!for_writing_)
    throw EhvFileException(hverr::kWriteFailure, "Blocks can only be allocated or freed through a header access for writing");
}

}  // namespace halvo
