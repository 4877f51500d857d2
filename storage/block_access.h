// A sub-engine's road to its blocks: the file, the buffer manager, the owner ID that every block it
// allocates carries (0 for the main table, a nested table's own ID otherwise), and the owner's header
// block (block 0, or the owner's child header once it has been looked up).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/buffer_manager.h"

namespace halvo {

class ThvBaseFileHeaderAccess;

class ThvBlockAccess {
 public:
  ThvBlockAccess(ThvBaseFile& file, ThvBufferManager& manager, int32_t owner = 0, ThvBlockAccess* main = nullptr,
                 std::string base_name = "");

  ThvBaseFile& File() const { return file_; }
  ThvBufferManager& Manager() const { return manager_; }
  int32_t Owner() const { return owner_; }
  // The main table's access this one hangs off (itself for the main table).
  ThvBlockAccess& Main() { return main_ ? *main_ : *this; }
  const std::string& BaseName() const { return base_name_; }
  // 0 until the owner's child header is known.
  uint32_t HeaderBlockNumber() const { return header_block_; }
  void SetHeaderBlockNumber(uint32_t number) { header_block_ = number; }

  // Reads a block of this owner; a block stamped with another owner is refused (8962).
  ThvBlockHandle Read(uint32_t number, ThvBaseTransaction* transaction);
  ThvBlockHandle Write(uint32_t number, ThvBaseTransaction* transaction);
  // The header access of the file's generation for this owner.
  std::unique_ptr<ThvBaseFileHeaderAccess> Header(ThvBaseTransaction* transaction, bool for_writing);

 private:
  ThvBaseFile& file_;
  ThvBufferManager& manager_;
  int32_t owner_;
  ThvBlockAccess* main_;
  std::string base_name_;
  uint32_t header_block_ = 0;
};

}  // namespace halvo
