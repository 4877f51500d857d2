// The 1.x file header: fixed section offsets and a chain of freed blocks through offset 16 of each
// freed block (head at header offset 24, count at 28). Files of this generation are opened and
// changed, never created.
#include <strings.h>

#include <cstring>

#include "platform/byte_order.h"
#include "storage/block_format.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"
#include "storage/file_header_format.h"
#include "storage/header_access_generations.h"

namespace halvo {

namespace {

// Reads and changes the header in block 0 of a table file with the 1.x layout. The factory checks
// the header bytes and makes access objects, which are fetched for reading or for writing. Through
// such an object, blocks are taken from the freed chain or added at the end of the file, given
// back to the chain, and header sections located. Chain head, freed count and block count live in
// the header, so allocating and freeing both start with RequireWriting. Blocks carry no owner in
// this layout, so nested tables are refused.
struct TFixedSection {
  const char* name;
  uint32_t offset;
};
// Each section starts 256 bytes after the one before it, so the last ends at 1536 + 256 = 1792,
// the smallest buffer and usable size that ReadHeader accepts.
constexpr TFixedSection kSections[] = {{"Encryption", 256}, {"Stream", 512}, {"AutoInc", 768},
                                       {"Record", 1024},    {"Blob", 1280},  {"Indices", 1536}};
constexpr uint32_t kFixedSectionSize = 256;

class Thv1xFileHeaderAccess : public ThvBaseFileHeaderAccess {
 public:
  using ThvBaseFileHeaderAccess::ThvBaseFileHeaderAccess;

  // Reuses the most recently freed block first and lengthens the file only when the chain is
  // empty. With head 9 and block 9 linking to 7, the call returns 9 and leaves 7 as the head.
  ThvBlockHandle AllocateBlock() override {
    RequireWriting();
    ThvBaseFile& file = access_.File();
    uint8_t* h = MutableData();
    uint32_t head = GetU32(h + hdr::kFreeHead);
    uint32_t result;
    if (head != kNoBlock) {
      // Block 0 is the header and can't be on the chain. The link copied into the header below
      // gets this same check when the next call finds it as the head.
      if (head == 0 || head >= file.TransactionBlocks())
        throw EhvFileException(hverr::kCorruptHeader,
                               Format("%s Freed-block chain leaves the file [%s]", kOrgMessage, file.FullName().c_str()));
      ThvBlockHandle freed = access_.Manager().ReadBlock(file, head, transaction_);
      PutU32(h + hdr::kFreeHead, GetU32(freed.Data() + blockhdr::kNext));
      uint32_t count = GetU32(h + hdr::kFreeCount);
      // The chain may be longer than its stored count; stopping at 0 keeps the unsigned count from
      // wrapping to 4294967295.
      PutU32(h + hdr::kFreeCount, count > 0 ? count - 1 : 0);
      result = head;
    } else {
      // Blocks are numbered from 0, so the count is also the next new number: a count of 5 yields
      // block 5 and becomes 6.
      uint32_t next = GetU32(h + hdr::kBlockCount);
      if (next >= file.MaxBlocks() || next == kNoBlock) throw EhvFileException(hverr::kTableFull, "Table is full.");
      PutU32(h + hdr::kBlockCount, next + 1);
      // FreeBlock and the chain check compare against this count, so it has to grow together with
      // the one in the header.
      file.SetTransactionBlocks(next + 1);
      result = next;
    }
    ThvBlockHandle block = access_.Manager().NewBlock(file, result, transaction_);
    PutU32(block.MutableData() + blockhdr::kNumber, result);
    return block;
  }

  void FreeBlock(uint32_t number) override {
    RequireWriting();
    ThvBaseFile& file = access_.File();
    if (number == 0 || number >= file.TransactionBlocks()) RaiseBadBlockNumber(file, number);
    uint8_t* h = MutableData();
    ThvBlockHandle block = access_.Manager().WriteBlock(file, number, transaction_);
    SetBlockSignature(block.MutableData(), "DEAD");
    // The old head must go into the block before the header's head is overwritten, or the rest of
    // the chain would be lost.
    PutU32(block.MutableData() + blockhdr::kNext, GetU32(h + hdr::kFreeHead));
    PutU32(h + hdr::kFreeHead, number);
    PutU32(h + hdr::kFreeCount, GetU32(h + hdr::kFreeCount) + 1);
    block.Release();
    access_.Manager().MarkFreed(file, number, *transaction_);
  }

  // Names match without regard to case. The fixed sections are part of every 1.x header, so the
  // third parameter has no effect.
  uint32_t Section(const std::string& name, uint32_t size, bool, bool for_writing) override {
    for (const TFixedSection& section : kSections) {
      if (strcasecmp(section.name, name.c_str()) != 0) continue;
      if (size > kFixedSectionSize)
        throw EhvFileException(hverr::kCorruptHeader, Format("%s Header section \"%s\" is larger than %u bytes",
                                                             kOrgMessage, name.c_str(), kFixedSectionSize));
      if (for_writing && !for_writing_) Fetch(true);
      return section.offset;
    }
    throw EhvFileException(hverr::kNotSupported, "Custom HeaderSections are not supported in a v1 header");
  }
};

class Thv1xFileHeaderAccessFactory : public ThvBaseFileHeaderAccessFactory {
 public:
  std::string Signature() const override { return "HV!1"; }
  uint32_t TrailerSize() const override { return 0; }

  ThvFileHeaderInfo ReadHeader(const uint8_t* b, size_t size, const std::string& file_name) const override {
    auto corrupt = [&] {
      throw EhvFileException(
          hverr::kCannotOpenFile,
          Format("\"%s\" is not a HalvoDB formatted file, or its file header is corrupt", file_name.c_str()));
    };
    if (size < 1792 || !HasSignature(b, "HV!1") || BlockNumberOf(b) != 0) corrupt();
    ThvFileHeaderInfo info;
    info.block_size_index = b[hdr::kBlockSizeIndex];
    if (info.block_size_index >= kBlockSizeIndexCount) corrupt();
    info.usable_size = GetU32(b + hdr::kUsableSize);
    info.block_count = GetU32(b + hdr::kBlockCount);
    info.version = GetU32(b + hdr::kVersion);
    info.lsn = BlockLsnOf(b);
    if (info.usable_size > BlockSizeOfIndex(info.block_size_index) || info.usable_size < 1792) corrupt();
    if (info.block_count == 0 || info.block_count == kNoBlock) corrupt();
    // The first byte of a name field is the length of the name. Kept below the field size, it
    // stops the copies below from running past the field.
    if (b[hdr::kEncryptionName] >= hdr::kNameField || b[hdr::kStreamName] >= hdr::kNameField) corrupt();
    info.encryption_engine.assign(reinterpret_cast<const char*>(b + hdr::kEncryptionName + 1), b[hdr::kEncryptionName]);
    info.stream_engine.assign(reinterpret_cast<const char*>(b + hdr::kStreamName + 1), b[hdr::kStreamName]);
    return info;
  }

  void InitHeader(uint8_t*, const ThvFileHeaderInfo&) const override {
    throw EhvFileException(hverr::kNotSupported, "Can't create new files with v1 header");
  }

  void VerifyBlock(const uint8_t* b, uint32_t number, const ThvBaseFile& file) const override {
    uint32_t stamped = BlockNumberOf(b);
    // A stamped number of 0 is accepted for any block; only a different, non-zero number is
    // refused.
    if (stamped != number && stamped != 0)
      throw EhvFileException(hverr::kCorruptFile, Format("Block %u is identified as block %u in the block header in file \"%s\"",
                                                         number, stamped, file.FullName().c_str()));
  }

  // With no trailer there is no owner to compare or to write, and each block counts as the main
  // table's.
  void VerifyOwner(const uint8_t*, uint32_t, int32_t, const ThvBaseFile&) const override {}
  int32_t OwnerOf(const uint8_t*, const ThvBaseFile&) const override { return kMainOwner; }
  void StampOwner(uint8_t*, int32_t, const ThvBaseFile&) const override {}

  std::unique_ptr<ThvBaseFileHeaderAccess> MakeAccess(ThvBlockAccess& access, ThvBaseTransaction* transaction,
                                                      bool for_writing) const override {
    if (access.Owner() != kMainOwner)
      throw EhvFileException(hverr::kNotSupported, "Nested tables need a v2 header");
    auto result = std::make_unique<Thv1xFileHeaderAccess>(access, transaction, for_writing);
    result->Fetch(for_writing);
    return result;
  }
};

}  // namespace

std::unique_ptr<ThvBaseFileHeaderAccessFactory> Make1xHeaderFactory() {
  return std::make_unique<Thv1xFileHeaderAccessFactory>();
}

}  // namespace halvo
