// The 2.x file header: section directory, free list and free block map, child headers of nested
// tables and their overflow blocks. The layout is described in file_header_format.h.
#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "storage/block_format.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"
#include "storage/file_header_format.h"
#include "storage/header_access_generations.h"
#include "storage/section_directory.h"

namespace halvo {

namespace {

// Manages the 2.x header of a table file: which blocks are free, where named sections lie, and
// which child header belongs to which nested table. The factory checks and creates headers, stamps
// an owner behind the usable part of a block, and makes the access objects. A nested table's
// access keeps sections in its own child header, but passes allocation, freeing and the child
// lookup to a main access made on first use for the same transaction. Freed blocks go to a list in
// block 0 and, when that is full, on to a chain of map blocks.
[[noreturn]] void CorruptHeader(const ThvBaseFile& file, uint32_t block, const char* what) {
  throw EhvFileException(hverr::kCorruptHeader,
                         Format("%s %s [%s, block %u]", kOrgMessage, what, file.FullName().c_str(), block));
}

// The fetched header is block 0 for the main table and a child header block for a nested one, so a
// non-zero header_.Number() tells the two apart.
class Thv2xFileHeaderAccess : public ThvBaseFileHeaderAccess {
 public:
  using ThvBaseFileHeaderAccess::ThvBaseFileHeaderAccess;

  void Fetch(bool for_writing) override {
    ThvBaseFileHeaderAccess::Fetch(for_writing);
    uint32_t number = header_.Number();
    // A child header must bear the number of the nested table that asked for it, so an entry that
    // leads to another table's block is caught here.
    if (number != 0) access_.File().Factory().VerifyOwner(Data(), number, access_.Owner(), access_.File());
  }

  ThvBlockHandle AllocateBlock() override {
    RequireWriting();
    if (access_.Owner() == kMainOwner) return AllocateFor(kMainOwner);
    // Free list, map chain and block count exist once per file, in block 0. Only the owner stamped
    // on the new block depends on who asks.
    return MainAccess().AllocateFor(access_.Owner());
  }

  void FreeBlock(uint32_t number) override {
    RequireWriting();
    if (access_.Owner() == kMainOwner) {
      FreeForMain(number);
    } else {
      MainAccess().FreeForMain(number);
    }
  }

  // Returns the offset of a section within this header block. An entry that exists must have
  // exactly the requested size. A missing one is an error for a reader and is added for a writer,
  // while allow_existing decides whether a writer may get one that is already there.
  uint32_t Section(const std::string& name, uint32_t size, bool allow_existing, bool for_writing) override {
    uint32_t limit = SectionLimit();
    ThvSectionDirectory directory(Data(), limit, access_.File(), header_.Number());
    if (const auto* entry = directory.Find(name)) {
      if (entry->size != size)
        CorruptHeader(access_.File(), header_.Number(),
                      Format("Header section \"%s\" has %u bytes, expected %u", name.c_str(), entry->size, size).c_str());
      if (for_writing && !allow_existing)
        throw EhvFileException(hverr::kNameNotUnique,
                               Format("%s Header section \"%s\" exists already", kOrgMessage, name.c_str()));
      // The header is fetched for writing only after the checks above have passed, so a refused
      // request leaves a read access as it was.
      if (for_writing && !for_writing_) Fetch(true);
      return entry->start;
    }
    if (!for_writing)
      throw EhvFileException(hverr::kObjectNotFound, Format("%s Header section \"%s\"", kOrgMessage, name.c_str()));
    if (!for_writing_) Fetch(true);
    return directory.Add(MutableData(), name, size);
  }

  // Allocation on behalf of owner; only the main header's access does it.
  ThvBlockHandle AllocateFor(int32_t owner) {
    // A list with entries is used first. An empty one is refilled from the first map block; if
    // that empties the map, the map block is handed out and the refilled list is kept for later
    // calls. The file grows only when neither has a block to give.
    RequireWriting();
    ThvBaseFile& file = access_.File();
    ThvBufferManager& manager = access_.Manager();
    uint8_t* h = MutableData();
    uint32_t count = FreeCount();
    uint32_t result = kNoBlock;
    uint32_t map_number = GetU32(h + hdr::kFreeHead);
    if (count == 0 && map_number != kNoBlock) {
      ThvBlockHandle map = FetchMapBlock(map_number);
      uint8_t* m = map.MutableData();
      uint32_t in_map = MapCount(m, map_number);
      // Entries leave the map from its end, so those that stay need no moving. If the map holds
      // 11, 12, 13 and kRefillTo is at least 3, the list becomes 13, 12, 11 and the map is empty.
      while (count < hdr::kRefillTo && in_map > 0) {
        --in_map;
        PutU32(h + hdr::kFreeList + 4 * count++, GetU32(m + hdr::fbm::kEntries + 4 * in_map));
      }
      // Both counts have to change together: an entry counted in the map and in the list would be
      // handed out twice.
      PutU32(m + hdr::fbm::kCount, in_map);
      PutU32(h + hdr::kFreeCount, count);
      if (in_map == 0) {
        // The map leaves the chain before its block is given new contents below; its link to the
        // next map becomes the new head.
        PutU32(h + hdr::kFreeHead, GetU32(m + hdr::fbm::kNext));
        result = map_number;  // the emptied map block is itself the block handed out
      }
    }
    if (result == kNoBlock && count > 0) {
      result = GetU32(h + hdr::kFreeList + 4 * (count - 1));
      PutU32(h + hdr::kFreeCount, count - 1);
      // Entries have not been checked up to this point, whether they were in the list or came from
      // a map. Block 0 would hand out the header itself.
      if (result == 0 || result >= file.TransactionBlocks())
        CorruptHeader(file, 0, Format("Free list holds block %u", result).c_str());
    }
    if (result == kNoBlock) {
      uint32_t next = GetU32(h + hdr::kBlockCount);
      if (next >= file.MaxBlocks() || next == kNoBlock) throw EhvFileException(hverr::kTableFull, "Table is full.");
      // The count is the next new number, since blocks count from 0: a count of 40 hands out block
      // 40 and becomes 41. The file's transaction count must follow, because the range checks in
      // this class compare against it.
      PutU32(h + hdr::kBlockCount, next + 1);
      file.SetTransactionBlocks(next + 1);
      result = next;
    }
    ThvBlockHandle block = manager.NewBlock(file, result, transaction_);
    PutU32(block.MutableData() + blockhdr::kNumber, result);
    // VerifyOwner compares this stamp for nested tables, so it must name the table the block was
    // allocated for and not the main one.
    file.Factory().StampOwner(block.MutableData(), owner, file);
    return block;
  }

  // Appends the block to the free list in block 0. A full list is first reduced to kSpillDownTo by
  // moving entries to the first map block. If that has no room, the block being freed becomes a
  // map itself and takes the entries.
  void FreeForMain(uint32_t number) {
    ThvBaseFile& file = access_.File();
    ThvBufferManager& manager = access_.Manager();
    if (number == 0 || number >= file.TransactionBlocks()) RaiseBadBlockNumber(file, number);
    uint8_t* h = MutableData();
    ThvBlockHandle block = manager.WriteBlock(file, number, transaction_);
    uint8_t* b = block.MutableData();
    uint32_t count = FreeCount();
    if (count >= hdr::kFreeListCapacity) {
      bool became_map = false;
      while (count > hdr::kSpillDownTo) {
        uint32_t map_number = GetU32(h + hdr::kFreeHead);
        if (map_number != kNoBlock) {
          ThvBlockHandle map = FetchMapBlock(map_number);
          uint8_t* m = map.MutableData();
          uint32_t in_map = MapCount(m, map_number);
          uint32_t capacity = MapCapacity();
          if (in_map < capacity) {
            // Suppose the list holds 100 entries, kSpillDownTo is 60 and the map has room for 25.
            // This pass leaves 75; the next finds the map full and turns the freed block into a
            // new map, which then takes the other 15.
            while (count > hdr::kSpillDownTo && in_map < capacity)
              PutU32(m + hdr::fbm::kEntries + 4 * in_map++, GetU32(h + hdr::kFreeList + 4 * --count));
            PutU32(m + hdr::fbm::kCount, in_map);
            continue;
          }
        }
        // One freed block can become only one map. If that fills up too, the list simply stays
        // longer than kSpillDownTo.
        if (became_map) break;
        // No map block with room: the block being freed becomes the new head of the chain.
        std::memset(b, 0, file.BlockSize());
        // Signature and count must be in place before the next pass, where FetchMapBlock and
        // MapCount check them on this same block. Number and LSN are written again because the
        // clearing wiped them.
        SetBlockSignature(b, "FBMH");
        PutU32(b + blockhdr::kNumber, number);
        PutU64(b + blockhdr::kLsn, transaction_->Lsn());
        // The full map stays reachable behind the new one. Without an earlier map this stores
        // kNoBlock, which ends the chain.
        PutU32(b + hdr::fbm::kNext, map_number);
        PutU32(b + hdr::fbm::kCapacity, MapCapacity());
        PutU32(b + hdr::fbm::kCount, 0);
        file.Factory().StampOwner(b, kFreeBlockMapOwner, file);
        PutU32(h + hdr::kFreeHead, number);
        became_map = true;
      }
      // The loop has counted down only in the local variable. The moved entries leave the list
      // with this write; their old bytes stay behind the count and are ignored.
      PutU32(h + hdr::kFreeCount, count);
      // A block that became a map is in use as part of the chain. Listing it as free too would let
      // it be handed out while the header still points to it.
      if (became_map) return;
    }
    SetBlockSignature(b, "DEAD");
    // This takes the nested table's number off the block, so VerifyOwner no longer accepts it for
    // that table.
    file.Factory().StampOwner(b, kMainOwner, file);
    PutU32(h + hdr::kFreeList + 4 * count, number);
    PutU32(h + hdr::kFreeCount, count + 1);
    block.Release();
    manager.MarkFreed(file, number, *transaction_);
  }

  // The child header block of owner, created when missing (which needs a write access, else 8961).
  uint32_t ChildHeader(int32_t owner) {
    ThvBaseFile& file = access_.File();
    // A read access fails here if the file has no such section yet, while a write access adds it.
    uint32_t section = Section("SubHeaders", hdr::sub::kSectionSize, true, for_writing_);
    const uint8_t* s = Data() + section;
    uint32_t count = s[hdr::sub::kCount];
    if (count > hdr::sub::kEntries) CorruptHeader(file, 0, "SubHeaders count out of range");
    if (uint32_t found = Search(s, count, owner); found != 0) return found;
    // Owners ascend through the section and on through the overflow chain. If Search missed an
    // owner that is not above the section's last entry, the chain can't hold it either and need
    // not be read.
    if (count > 0 && owner > GetI32(s + 8 * (count - 1))) {
      for (uint32_t next = GetU32(s + hdr::sub::kOverflow), hops = 0; next != 0; ++hops) {
        // A chain without a loop can't have more blocks than the file, so the number of steps is
        // limited by the block count.
        if (hops >= file.TransactionBlocks()) CorruptHeader(file, next, "Child header overflow chain loops");
        ThvBlockHandle block = FetchOverflow(next, false);
        const uint8_t* o = block.Data();
        uint32_t in_block = OverflowCount(o, next);
        // The first block whose last entry reaches the owner settles the search. With blocks
        // ending in 20 and 40, owner 25 passes over the first and is either in the second or
        // nowhere.
        if (in_block > 0 && owner <= GetI32(o + hdr::chof::kEntries + 8 * (in_block - 1))) {
          if (uint32_t found = Search(o + hdr::chof::kEntries, in_block, owner); found != 0) return found;
          break;
        }
        next = GetU32(o + hdr::chof::kNext);
      }
    }
    if (!for_writing_)
      throw EhvFileException(hverr::kCorruptHeader,
                             Format("%s No child header for owner %d [%s]", kOrgMessage, owner, file.FullName().c_str()));
    ThvBlockHandle child = AllocateFor(owner);
    uint8_t* c = child.MutableData();
    SetBlockSignature(c, "HV!2");
    // A child header has no encryption area, so its section top starts at the usable size minus 1,
    // the same value SectionLimit gives for it. The directory starts out empty.
    PutU16(c + hdr::kSectionTop, static_cast<uint16_t>(file.UsableSize() - 1));
    c[hdr::kDirectory] = 0;
    uint32_t child_number = child.Number();
    child.Release();
    Insert(section, owner, child_number);
    return child_number;
  }

 protected:
  // The child header is looked up once and its number remembered in the block access. There 0 can
  // stand for "not known yet", because block 0 is the main header and can't be a child's.
  uint32_t HeaderBlockNumber() override {
    if (access_.Owner() == kMainOwner) return 0;
    if (access_.HeaderBlockNumber() == 0) access_.SetHeaderBlockNumber(MainAccess().ChildHeader(access_.Owner()));
    return access_.HeaderBlockNumber();
  }

 private:
  // Made on first use and then kept. It shares the transaction, so changes to block 0 on behalf of
  // a nested table belong to the same transaction as the table's own.
  Thv2xFileHeaderAccess& MainAccess() {
    if (!main_) {
      main_ = std::make_unique<Thv2xFileHeaderAccess>(access_.Main(), transaction_, for_writing_);
      main_->Fetch(for_writing_);
    }
    return *main_;
  }

  // Only block 0 gives up space at its end to an encryption area. With a usable size of 4092 and
  // an area of 100 bytes the limit is 3991 there, but 4091 in a child header.
  uint32_t SectionLimit() const {
    if (header_.Number() != 0) return access_.File().UsableSize() - 1;
    uint32_t area = GetU16(Data() + hdr::kEncryptionArea);
    return access_.File().UsableSize() - area - 1;
  }

  // The count serves as an index into the list, so a value beyond the capacity must be refused
  // before use. A count equal to the capacity is a full list, which FreeForMain has to thin out
  // first.
  uint32_t FreeCount() const {
    uint32_t count = GetU32(Data() + hdr::kFreeCount);
    if (count > hdr::kFreeListCapacity) CorruptHeader(access_.File(), 0, "Free list count out of range");
    return count;
  }

  uint32_t MapCapacity() const { return (access_.File().UsableSize() - hdr::fbm::kEntries) / 4; }

  // The limit is worked out from the usable size and not taken from the capacity field in the
  // block, so a wrong value there can't widen it.
  uint32_t MapCount(const uint8_t* m, uint32_t number) const {
    uint32_t count = GetU32(m + hdr::fbm::kCount);
    if (count > MapCapacity()) CorruptHeader(access_.File(), number, "Free block map count out of range");
    return count;
  }

  // Fetches for writing because both callers move entries into or out of the map. The number comes
  // from the file, so its range is checked before the block is read and its signature before the
  // contents are used.
  ThvBlockHandle FetchMapBlock(uint32_t number) {
    ThvBaseFile& file = access_.File();
    if (number == 0 || number >= file.TransactionBlocks()) CorruptHeader(file, 0, "Free block map outside the file");
    ThvBlockHandle map = access_.Manager().WriteBlock(file, number, transaction_);
    if (!HasSignature(map.Data(), "FBMH")) CorruptHeader(file, number, "Not a free block map block");
    return map;
  }

  // An entry takes 8 bytes, the owner followed by the block number.
  uint32_t OverflowCapacity() const { return (access_.File().UsableSize() - hdr::chof::kEntries) / 8; }

  uint32_t OverflowCount(const uint8_t* o, uint32_t number) const {
    uint32_t count = GetU16(o + hdr::chof::kCount);
    if (count > OverflowCapacity()) CorruptHeader(access_.File(), number, "Child header overflow count out of range");
    return count;
  }

  ThvBlockHandle FetchOverflow(uint32_t number, bool for_writing) {
    ThvBaseFile& file = access_.File();
    // Only the upper bound is checked: 0 ends the chain, and the callers test for it before they
    // come here.
    if (number >= file.TransactionBlocks()) CorruptHeader(file, 0, "Child header overflow block outside the file");
    ThvBlockHandle block = for_writing ? access_.Manager().WriteBlock(file, number, transaction_)
                                       : access_.Manager().ReadBlock(file, number, transaction_);
    if (!HasSignature(block.Data(), "CHOF")) CorruptHeader(file, number, "Not a child header overflow block");
    return block;
  }

  // Binary search of count (owner, block) entries; 0 when owner is not there.
  static uint32_t Search(const uint8_t* entries, uint32_t count, int32_t owner) {
    // Relies on ascending owners. Among 3, 5, 9 a search for 9 looks at index 1 first, then at
    // index 2, where it ends.
    uint32_t low = 0, high = count;
    while (low < high) {
      uint32_t mid = (low + high) / 2;
      int32_t id = GetI32(entries + 8 * mid);
      if (id == owner) return GetU32(entries + 8 * mid + 4);
      if (id < owner) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return 0;
  }

  // Inserts (owner, block) in order into count entries that have room for one more.
  static void InsertSorted(uint8_t* entries, uint32_t count, int32_t owner, uint32_t block) {
    uint32_t at = 0;
    while (at < count && GetI32(entries + 8 * at) < owner) ++at;
    // Opens a gap of one entry: putting owner 5 into 3, 7 gives at = 1 and moves one entry of 8
    // bytes. Source and target overlap when more than one entry moves, hence memmove.
    std::memmove(entries + 8 * (at + 1), entries + 8 * at, 8 * (count - at));
    PutI32(entries + 8 * at, owner);
    PutU32(entries + 8 * at + 4, block);
  }

  // Adds a pair so that owners keep ascending through section and chain, the order both searches
  // depend on. ChildHeader has already checked the section's count and found the owner absent.
  void Insert(uint32_t section, int32_t owner, uint32_t block) {
    uint8_t* s = MutableData() + section;
    uint32_t count = s[hdr::sub::kCount];
    if (count < hdr::sub::kEntries) {
      InsertSorted(s, count, owner, block);
      s[hdr::sub::kCount] = static_cast<uint8_t>(count + 1);
      return;
    }
    // The section is full: the largest entry moves on to the overflow chain.
    int32_t last_owner = GetI32(s + 8 * (count - 1));
    int32_t moving_owner = owner;
    uint32_t moving_block = block;
    // An owner below the last one takes a place in the section and pushes the last entry out. A
    // full section of 2, 4, 6 becomes 2, 4, 5 when 5 is added, and 6 moves on. The pair pushed out
    // must be read before InsertSorted writes over it.
    if (owner < last_owner) {
      moving_owner = last_owner;
      moving_block = GetU32(s + 8 * (count - 1) + 4);
      InsertSorted(s, count - 1, owner, block);
    }
    uint32_t previous = 0;
    uint32_t number = GetU32(s + hdr::sub::kOverflow);
    ThvBaseFile& file = access_.File();
    for (uint32_t hops = 0;; ++hops) {
      if (hops > file.TransactionBlocks()) CorruptHeader(file, number, "Child header overflow chain loops");
      // At the end of the chain the carried entry gets a block of its own. It is linked from the
      // block before it or, if the chain was empty, from the section.
      if (number == 0) {
        ThvBlockHandle created = AllocateFor(kChildHeaderOverflowOwner);
        uint8_t* o = created.MutableData();
        // VerifyBlock refuses a block that has the overflow owner but another signature, so the
        // two must be set together.
        SetBlockSignature(o, "CHOF");
        PutU32(o + hdr::chof::kNext, 0);
        PutU16(o + hdr::chof::kCapacity, static_cast<uint16_t>(OverflowCapacity()));
        PutU16(o + hdr::chof::kCount, 1);
        PutI32(o + hdr::chof::kEntries, moving_owner);
        PutU32(o + hdr::chof::kEntries + 4, moving_block);
        if (previous == 0) {
          PutU32(MutableData() + section + hdr::sub::kOverflow, created.Number());
        } else {
          PutU32(FetchOverflow(previous, true).MutableData() + hdr::chof::kNext, created.Number());
        }
        return;
      }
      ThvBlockHandle current = FetchOverflow(number, true);
      uint8_t* o = current.MutableData();
      uint32_t in_block = OverflowCount(o, number);
      uint32_t next = GetU32(o + hdr::chof::kNext);
      // The entry belongs in this block if no block follows, or if the following one is empty or
      // begins with a larger owner. Otherwise it goes further along the chain.
      bool belongs = next == 0;
      if (!belongs) {
        ThvBlockHandle following = FetchOverflow(next, false);
        uint32_t following_count = OverflowCount(following.Data(), next);
        belongs = following_count == 0 || moving_owner < GetI32(following.Data() + hdr::chof::kEntries);
      }
      if (belongs) {
        if (in_block < OverflowCapacity()) {
          InsertSorted(o + hdr::chof::kEntries, in_block, moving_owner, moving_block);
          PutU16(o + hdr::chof::kCount, static_cast<uint16_t>(in_block + 1));
          return;
        }
        // Full: insert here and carry this block's largest entry on to the next block.
        int32_t largest = GetI32(o + hdr::chof::kEntries + 8 * (in_block - 1));
        // A full block of 10, 20, 30 that gets 25 becomes 10, 20, 25 and passes 30 on. An owner
        // above the largest leaves the block unchanged and is itself carried to the next.
        if (moving_owner < largest) {
          uint32_t largest_block = GetU32(o + hdr::chof::kEntries + 8 * (in_block - 1) + 4);
          InsertSorted(o + hdr::chof::kEntries, in_block - 1, moving_owner, moving_block);
          moving_owner = largest;
          moving_block = largest_block;
        }
      }
      previous = number;
      number = next;
    }
  }

  // Filled by MainAccess, which is called only when the owner is a nested table; the main table's
  // access leaves it empty.
  std::unique_ptr<Thv2xFileHeaderAccess> main_;
};

class Thv2xFileHeaderAccessFactory : public ThvBaseFileHeaderAccessFactory {
 public:
  std::string Signature() const override { return "HV!2"; }
  // Space for the 4-byte owner that StampOwner writes directly behind the usable part.
  uint32_t TrailerSize() const override { return 4; }

  ThvFileHeaderInfo ReadHeader(const uint8_t* b, size_t size, const std::string& file_name) const override {
    auto corrupt = [&] {
      throw EhvFileException(
          hverr::kCannotOpenFile,
          Format("\"%s\" is not a HalvoDB formatted file, or its file header is corrupt", file_name.c_str()));
    };
    if (size < hdr::kDirectory + 1 || !HasSignature(b, "HV!2") || BlockNumberOf(b) != 0) corrupt();
    ThvFileHeaderInfo info;
    info.block_size_index = b[hdr::kBlockSizeIndex];
    if (info.block_size_index >= kBlockSizeIndexCount) corrupt();
    uint32_t block_size = BlockSizeOfIndex(info.block_size_index);
    info.usable_size = GetU32(b + hdr::kUsableSize);
    info.encryption_area_size = GetU16(b + hdr::kEncryptionArea);
    info.block_count = GetU32(b + hdr::kBlockCount);
    info.version = GetU32(b + hdr::kVersion);
    info.lsn = BlockLsnOf(b);
    // The owner must still fit behind the usable part: a block of 4096 bytes allows a usable size
    // of 4092 at most.
    if (info.usable_size > block_size - TrailerSize() || info.usable_size < 1024) corrupt();
    // Keeps the highest section top, the usable size minus the area minus 1, above the start of
    // the directory.
    if (info.encryption_area_size >= info.usable_size - hdr::kDirectory - 1) corrupt();
    if (info.block_count == 0 || info.block_count == kNoBlock) corrupt();
    if (GetU32(b + hdr::kFreeCount) > hdr::kFreeListCapacity) corrupt();
    uint32_t map = GetU32(b + hdr::kFreeHead);
    if (map != kNoBlock && (map == 0 || map >= info.block_count)) corrupt();
    if (b[hdr::kEncryptionName] >= hdr::kNameField || b[hdr::kStreamName] >= hdr::kNameField) corrupt();
    info.encryption_engine.assign(reinterpret_cast<const char*>(b + hdr::kEncryptionName + 1), b[hdr::kEncryptionName]);
    info.stream_engine.assign(reinterpret_cast<const char*>(b + hdr::kStreamName + 1), b[hdr::kStreamName]);
    // The section top is judged only when the buffer holds the whole usable part; for a shorter
    // one it is left unchecked here.
    if (size >= info.usable_size) {
      uint32_t top = GetU16(b + hdr::kSectionTop);
      if (top <= hdr::kDirectory || top > info.usable_size - info.encryption_area_size - 1) corrupt();
    }
    return info;
  }

  void InitHeader(uint8_t* b, const ThvFileHeaderInfo& info) const override {
    SetBlockSignature(b, "HV!2");
    PutU32(b + blockhdr::kNumber, 0);
    PutU64(b + blockhdr::kLsn, 0);
    b[hdr::kBlockSizeIndex] = info.block_size_index;
    PutU16(b + hdr::kEncryptionArea, info.encryption_area_size);
    b[19] = 0;
    PutU32(b + hdr::kUsableSize, info.usable_size);
    PutU32(b + hdr::kFreeHead, kNoBlock);
    PutU32(b + hdr::kFreeCount, 0);
    // The new file consists of this header block alone, so the count starts at 1, with no map
    // chain and an empty free list.
    PutU32(b + hdr::kBlockCount, 1);
    PutU32(b + hdr::kVersion, hdr::kNewFileVersion);
    PutName(b + hdr::kEncryptionName, info.encryption_engine);
    PutName(b + hdr::kStreamName, info.stream_engine);
    PutU16(b + hdr::kSectionTop, static_cast<uint16_t>(info.usable_size - info.encryption_area_size - 1));
    b[hdr::kDirectory] = 0;
    // This write lies behind the usable part, so the buffer must be at least 4 bytes longer than
    // the usable size.
    PutI32(b + info.usable_size, kMainOwner);
  }

  void VerifyBlock(const uint8_t* b, uint32_t number, const ThvBaseFile& file) const override {
    uint32_t stamped = BlockNumberOf(b);
    if (stamped != number && stamped != 0)
      throw EhvFileException(hverr::kCorruptFile, Format("Block %u is identified as block %u in the block header in file \"%s\"",
                                                         number, stamped, file.FullName().c_str()));
    // Block 0 is judged by its signature alone; the owner rules below apply to the other blocks.
    if (number == 0) {
      if (!HasSignature(b, "HV!2")) throw EhvFileException(hverr::kCorruptFile, "Block 0 has not the correct signature");
      return;
    }
    int32_t owner = OwnerOf(b, file);
    // The signature may hold any bytes, so it is made printable before it goes into a message.
    std::string signature = Printable(BlockSignature(b));
    if (owner == kFreeBlockMapOwner && !HasSignature(b, "FBMH"))
      throw EhvFileException(hverr::kCorruptFile,
                             Format("Block %u in file \"%s\" has the BlockOwnerID of the free block map but has a "
                                    "signature of \"%s\"",
                                    number, file.FullName().c_str(), signature.c_str()));
    if (owner == kChildHeaderOverflowOwner && !HasSignature(b, "CHOF"))
      throw EhvFileException(hverr::kCorruptFile,
                             Format("Block %u in file \"%s\" has the BlockOwnerID of a child header overflow block but "
                                    "has a signature of \"%s\"",
                                    number, file.FullName().c_str(), signature.c_str()));
    // The two reserved owners are left out of the range test, as their signatures have been
    // checked above.
    if (owner != kFreeBlockMapOwner && owner != kChildHeaderOverflowOwner &&
        (owner < 0 || owner > file.HighestOwner()))
      throw EhvFileException(hverr::kCorruptFile,
                             Format("Expected BlockOwnerID smaller or equal to %d but found %d in file \"%s\" for block "
                                    "%u. The header signature is \"%s\"",
                                    file.HighestOwner(), owner, file.FullName().c_str(), number, Signature().c_str()));
  }

  void VerifyOwner(const uint8_t* b, uint32_t number, int32_t owner, const ThvBaseFile& file) const override {
    // The main table accepts a block whatever its stamp says; only nested tables are held to their
    // own number.
    if (owner == kMainOwner) return;
    int32_t stamped = OwnerOf(b, file);
    if (stamped != owner)
      throw EhvFileException(hverr::kCorruptFile, Format("Expected BlockOwnerID %d but found %d in file \"%s\" for block %u",
                                                         owner, stamped, file.FullName().c_str(), number));
  }

  int32_t OwnerOf(const uint8_t* b, const ThvBaseFile& file) const override { return GetI32(b + file.UsableSize()); }
  void StampOwner(uint8_t* b, int32_t owner, const ThvBaseFile& file) const override {
    PutI32(b + file.UsableSize(), owner);
  }

  std::unique_ptr<ThvBaseFileHeaderAccess> MakeAccess(ThvBlockAccess& access, ThvBaseTransaction* transaction,
                                                      bool for_writing) const override {
    auto result = std::make_unique<Thv2xFileHeaderAccess>(access, transaction, for_writing);
    result->Fetch(for_writing);
    return result;
  }

 private:
  static void PutName(uint8_t* field, const std::string& name) {
    // Longer names are cut, so the length byte and the text fit the field together and the length
    // stays below kNameField, as ReadHeader demands.
    size_t n = std::min<size_t>(name.size(), hdr::kNameField - 1);
    field[0] = static_cast<uint8_t>(n);
    std::memcpy(field + 1, name.data(), n);
  }
  static std::string Printable(std::string text) {
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    return text;
  }
};

}  // namespace

std::unique_ptr<ThvBaseFileHeaderAccessFactory> Make2xHeaderFactory() {
  return std::make_unique<Thv2xFileHeaderAccessFactory>();
}

}  // namespace halvo
