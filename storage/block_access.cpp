/*
 * Fetches blocks through the buffer manager and has the file's factory check the owner before a
 * handle reaches the caller. The file, manager and main access are held by reference or pointer,
 * so they must outlive this object.
 */
#include "storage/block_access.h"

#include "storage/file_header_access.h"

namespace halvo {

ThvBlockAccess::ThvBlockAccess(ThvBaseFile& file, ThvBufferManager& manager, int32_t owner, ThvBlockAccess* main,
                               std::string base_name)
    : file_(file), manager_(manager), owner_(owner), main_(main), base_name_(std::move(base_name)) {}

ThvBlockHandle ThvBlockAccess::Read(uint32_t number, ThvBaseTransaction* transaction) {
  ThvBlockHandle handle = manager_.ReadBlock(file_, number, transaction);
  file_.Factory().VerifyOwner(handle.Data(), number, owner_, file_);
  return handle;
}

ThvBlockHandle ThvBlockAccess::Write(uint32_t number, ThvBaseTransaction* transaction) {
  ThvBlockHandle handle = manager_.WriteBlock(file_, number, transaction);
  // The check needs the block's bytes, so a mismatch surfaces only after WriteBlock has run.
  file_.Factory().VerifyOwner(handle.Data(), number, owner_, file_);
  return handle;
}

std::unique_ptr<ThvBaseFileHeaderAccess> ThvBlockAccess::Header(ThvBaseTransaction* transaction, bool for_writing) {
  return file_.Factory().MakeAccess(*this, transaction, for_writing);
}

}  // namespace halvo
