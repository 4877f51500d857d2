// Header access: pins one owner's header block (block 0, or the owner's child header) for reading or
// writing on behalf of one transaction, and through it allocates and frees blocks and finds or adds
// the named sections in which the sub-engines keep their roots.
#pragma once

#include <cstdint>
#include <string>

#include "storage/block_access.h"
#include "storage/buffer_manager.h"

namespace halvo {

class ThvBaseFileHeaderAccess {
 public:
  ThvBaseFileHeaderAccess(ThvBlockAccess& access, ThvBaseTransaction* transaction, bool for_writing);
  virtual ~ThvBaseFileHeaderAccess() = default;

  // (Re)fetches the header block; asking for writing on a read access upgrades it.
  virtual void Fetch(bool for_writing);
  // Allocates a block for the access's owner: fetched for writing, zeroed, its number set and its
  // owner stamped. Requires a write access (9218 otherwise).
  virtual ThvBlockHandle AllocateBlock() = 0;
  virtual void FreeBlock(uint32_t number) = 0;
  // The offset of the named section within the header block. A section of another size fails with
  // 8961; a missing one with 8712 unless for_writing adds it; an existing one with 10009 when added
  // and allow_existing is false.
  virtual uint32_t Section(const std::string& name, uint32_t size, bool allow_existing, bool for_writing) = 0;

  const uint8_t* Data() const { return header_.Data(); }
  uint8_t* MutableData() const { return header_.MutableData(); }
  bool ForWriting() const { return for_writing_; }
  ThvBlockAccess& Access() const { return access_; }
  ThvBaseTransaction* Transaction() const { return transaction_; }

 protected:
  // The block that holds this owner's sections (0 for the main table).
  virtual uint32_t HeaderBlockNumber() { return 0; }
  void RequireWriting() const;

  ThvBlockAccess& access_;
  ThvBaseTransaction* transaction_;
  ThvBlockHandle header_;
  bool for_writing_;
};

}  // namespace halvo
