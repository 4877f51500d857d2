/*
 * Stores records of one fixed length in equal slots of data blocks. Blocks with a free slot form a
 * chain from the header section, and the free slots of a block form a chain inside it; Insert
 * takes the head of both and Delete pushes onto them, so neither has to search. All data blocks
 * are also doubly linked, and Walk follows those links for Next, Prior and the scans, while
 * VisitRecords makes a pass of its own that can change records. Section counts, block counts,
 * bitmaps and chains describe one state, so a change to one must be matched in the others.
 */
#include "storage/record_static_engine.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "storage/block_format.h"

namespace halvo {

namespace {
// Counts used slots that a scan visits, across blocks and before the filter, so a filter that
// rejects nearly everything cannot hold off the timeout.
constexpr uint32_t kSlotsPerTimeoutCheck = 1000;
}  // namespace

// Computes the block layout: header, bitmap, then slots set against the end of the block. A result
// with no slots means that no record fits.
ThvStaticRecordGeometry StaticRecordGeometry(uint32_t usable_size, uint32_t record_length) {
  ThvStaticRecordGeometry g;
  if (usable_size <= recblock::kBitmap || record_length == 0) return g;
  // Each slot costs its record's bits plus one bitmap bit. With 1000 bytes after the header and
  // records of 100 bytes this is 8000 / 801 = 9 slots, which need a 2-byte bitmap.
  uint64_t n = (static_cast<uint64_t>(usable_size - recblock::kBitmap) * 8) / (static_cast<uint64_t>(record_length) * 8 + 1);
  if (n == 0) return g;
  g.slots = static_cast<uint32_t>(n);
  g.bitmap = (g.slots + 7) / 8;
  uint32_t z = (usable_size - g.bitmap - recblock::kBitmap) / g.slots;
  // Clears low bits of the slot size while a record still fits, which rounds it down to a multiple
  // of a power of two. In the example 998 / 9 = 110 becomes 108, then 104; the next step would
  // give 96, below 100, so 104 stays.
  for (uint32_t bit = 0; bit < 32 && (z >> bit) != 0; ++bit) {
    uint32_t cleared = z & ~(1u << bit);
    if (cleared < record_length) break;
    z = cleared;
  }
  g.slot_size = z;
  // The bytes gained by rounding lie between the bitmap and the first slot.
  g.first_slot = usable_size - g.slots * z;
  return g;
}

ThvStaticRecordEngine::ThvStaticRecordEngine(ThvBlockAccess& access, const ThvDataDictionary& dictionary,
                                             const ThvBaseTableDescriptor& table)
    : ThvBaseRecordEngine(access, dictionary, table),
      section_name_(table.record ? table.record->section_name : "Record"),
      geometry_(StaticRecordGeometry(access.File().UsableSize(), static_cast<uint32_t>(record_length_))) {
  // A free slot keeps a 4-byte link; the counts and the free slot number are 16-bit.
  if (record_length_ < 4)
    throw EhvBaseException(hverr::kInvalidRecordStructure,
                           Format("%s A record of %d bytes cannot be stored", kOrgMessage, record_length_));
  // Checked before any slot arithmetic, which needs at least one slot.
  if (geometry_.slots == 0) throw EhvBaseException(hverr::kMaxRecordSize, "Maximum record size has been exceeded");
  if (geometry_.slots > 0xFFFF)
    throw EhvBaseException(hverr::kInvalidRecordStructure,
                           Format("%s %u slots per block cannot be counted", kOrgMessage, geometry_.slots));
}

void ThvStaticRecordEngine::PrepareDictionary(ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table) {
  uint32_t r = static_cast<uint32_t>(table.RecordLength());
  // A block size is acceptable once it holds a single record.
  ChooseRecordBlockSize(dictionary, table, [r](uint32_t usable) { return StaticRecordGeometry(usable, r).slots >= 1; });
}

uint32_t ThvStaticRecordEngine::SectionOffset(ThvBaseFileHeaderAccess& header) const {
  return header.Section(section_name_, recsec::kSize, true, false);
}

// Sets up the header section only. The first data block comes with the first Insert.
void ThvStaticRecordEngine::Create(ThvBaseTransaction& transaction) {
  access_.Header(&transaction, true)->Section(section_name_, recsec::kSize, false, true);
}

// Slots count from 1. Both parts must be in range before the block is touched, because the slot
// number is used to index the bitmap and the slot area. Whether the slot is in use is left to the
// caller.
void ThvStaticRecordEngine::CheckReference(ThvRecordRef ref) const {
  uint32_t block = RecordRefBlock(ref);
  uint32_t slot = RecordRefSlot(ref);
  if (block >= BlockLimit()) RaiseBadBlockNumber(access_.File(), block);
  if (slot < 1 || slot > geometry_.slots) RaiseBadReference(ref);
}

// Every data block the engine works on through the file passes these checks. Comparing the stored
// number with the requested one catches an image that sits in the wrong place.
ThvBlockHandle ThvStaticRecordEngine::FetchData(ThvBaseTransaction* transaction, uint32_t number, bool for_writing) {
  if (number >= BlockLimit()) RaiseBadBlockNumber(access_.File(), number);
  ThvBlockHandle block = for_writing ? access_.Write(number, transaction) : access_.Read(number, transaction);
  // The main table's access takes blocks of any owner, but a nested table's data block is not its own.
  bool other_owner = access_.File().Factory().OwnerOf(block.Data(), access_.File()) != access_.Owner();
  if (!HasSignature(block.Data(), "HVDH") || BlockNumberOf(block.Data()) != number || other_owner)
    RaiseNotBlockOfKind(access_.File(), hverr::kNotDataBlock, "data", number);
  // Later code relies on the count being no greater than the number of slots.
  if (GetU16(block.Data() + recblock::kCount) > geometry_.slots) RaiseCorrupt("Data block counts too many records", number);
  return block;
}

// Appends an empty block to the end of the data chain and puts it at the front of the chain of
// blocks with free slots. Insert calls it only when that chain is empty.
ThvBlockHandle ThvStaticRecordEngine::NewDataBlock(ThvBaseTransaction& transaction, ThvBaseFileHeaderAccess& header) {
  ThvBlockHandle block = header.AllocateBlock();
  uint32_t number = block.Number();
  uint8_t* sec = header.MutableData() + SectionOffset(header);
  uint32_t last = GetU32(sec + recsec::kLast);
  uint8_t* b = block.MutableData();
  SetBlockSignature(b, "HVDH");
  PutU32(b + recblock::kNext, 0);
  PutU32(b + recblock::kPrior, last);
  PutU32(b + recblock::kNextFree, GetU32(sec + recsec::kFirstFree));
  PutU16(b + recblock::kFirstFreeSlot, 1);
  PutU16(b + recblock::kCount, 0);
  std::memset(b + recblock::kBitmap, 0, geometry_.bitmap);
  // Links every free slot to the next one, with 0 as the end: three slots give 1 -> 2 -> 3 -> 0,
  // and the block's first free slot is 1.
  for (uint32_t s = 1; s <= geometry_.slots; ++s) PutU32(Slot(b, s), s < geometry_.slots ? s + 1 : 0);
  if (last != 0) {
    ThvBlockHandle previous = FetchData(&transaction, last, true);
    // Linking over an existing successor would cut the rest of the chain off, so this stops
    // instead.
    if (GetU32(previous.Data() + recblock::kNext) != 0) RaiseCorrupt("The last data block has a successor", last);
    PutU32(previous.MutableData() + recblock::kNext, number);
  } else {
    PutU32(sec + recsec::kFirst, number);
  }
  PutU32(sec + recsec::kLast, number);
  PutU32(sec + recsec::kFirstFree, number);
  PutU32(sec + recsec::kFreeSlots, GetU32(sec + recsec::kFreeSlots) + geometry_.slots);
  return block;
}

// Uses the first free slot of the first block that has one and adds a block only when there is
// none.
ThvRecordRef ThvStaticRecordEngine::Insert(ThvBaseTransaction& transaction, const uint8_t* record) {
  auto header = access_.Header(&transaction, true);
  uint32_t number = GetU32(header->Data() + SectionOffset(*header) + recsec::kFirstFree);
  ThvBlockHandle block = number == 0 ? NewDataBlock(transaction, *header) : FetchData(&transaction, number, true);
  number = block.Number();
  uint8_t* sec = header->MutableData() + SectionOffset(*header);
  uint8_t* b = block.MutableData();
  uint32_t s = GetU16(b + recblock::kFirstFreeSlot);
  // The head of the slot chain must be a real slot that the bitmap shows as free; otherwise the
  // copy below would overwrite a live record.
  if (s < 1 || s > geometry_.slots || Used(b, s)) RaiseCorrupt("The free slot chain is damaged", number);
  // The link must be read before the record is copied, since it lies in the slot's first four
  // bytes.
  uint32_t link = GetU32(Slot(b, s));
  uint32_t in_block = GetU16(b + recblock::kCount);
  // Read after a possible NewDataBlock, so that the slots it added are included.
  uint32_t free_slots = GetU32(sec + recsec::kFreeSlots);
  if (link > geometry_.slots || in_block >= geometry_.slots || free_slots == 0)
    RaiseCorrupt("The free slot chain is damaged", number);
  PutU16(b + recblock::kFirstFreeSlot, static_cast<uint16_t>(link));
  if (link == 0) {  // the block is full: it leaves the chain of blocks with a free slot
    // The block was taken from the head of the chain, so removing it only means moving the head
    // on.
    PutU32(sec + recsec::kFirstFree, GetU32(b + recblock::kNextFree));
    PutU32(b + recblock::kNextFree, 0);
  }
  std::memcpy(Slot(b, s), record, static_cast<size_t>(record_length_));
  // Slot s has bit s - 1: slot 10 is bit 1 of the second byte.
  b[recblock::kBitmap + (s - 1) / 8] |= static_cast<uint8_t>(1u << ((s - 1) % 8));
  PutU16(b + recblock::kCount, static_cast<uint16_t>(in_block + 1));
  PutU32(sec + recsec::kCount, GetU32(sec + recsec::kCount) + 1);
  PutU32(sec + recsec::kFreeSlots, free_slots - 1);
  return MakeRecordRef(number, s);
}

void ThvStaticRecordEngine::Delete(ThvBaseTransaction& transaction, ThvRecordRef ref) {
  CheckReference(ref);
  uint32_t number = RecordRefBlock(ref);
  uint32_t s = RecordRefSlot(ref);
  auto header = access_.Header(&transaction, true);
  ThvBlockHandle block = FetchData(&transaction, number, true);
  uint8_t* b = block.MutableData();
  // Tested before anything is written. Freeing a slot twice would put it into the chain twice and
  // spoil the counts.
  if (!Used(b, s)) RaiseDeleted(ref);
  uint8_t* sec = header->MutableData() + SectionOffset(*header);
  uint32_t in_block = GetU16(b + recblock::kCount);
  uint32_t count = GetU32(sec + recsec::kCount);
  if (in_block == 0 || count == 0) RaiseCorrupt("Record counts disagree with the slot bitmap", number);
  uint32_t first = GetU16(b + recblock::kFirstFreeSlot);
  // A block that still had a free slot is in the chain already; adding it again would make the
  // chain loop.
  if (first == 0) {  // the block had no free slot: it enters the front of the chain
    PutU32(b + recblock::kNextFree, GetU32(sec + recsec::kFirstFree));
    PutU32(sec + recsec::kFirstFree, number);
  }
  // The link overwrites the first four bytes of the old record. The freed slot becomes the head,
  // so it is the next one used in this block. An emptied block stays in the data chain.
  PutU32(Slot(b, s), first);
  PutU16(b + recblock::kFirstFreeSlot, static_cast<uint16_t>(s));
  b[recblock::kBitmap + (s - 1) / 8] &= static_cast<uint8_t>(~(1u << ((s - 1) % 8)));
  PutU16(b + recblock::kCount, static_cast<uint16_t>(in_block - 1));
  PutU32(sec + recsec::kCount, count - 1);
  PutU32(sec + recsec::kFreeSlots, GetU32(sec + recsec::kFreeSlots) + 1);
}

void ThvStaticRecordEngine::Read(ThvBaseTransaction* transaction, ThvRecordRef ref, uint8_t* record) {
  CheckReference(ref);
  ThvBlockHandle block = FetchData(transaction, RecordRefBlock(ref), false);
  uint32_t s = RecordRefSlot(ref);
  if (!Used(block.Data(), s)) RaiseDeleted(ref);
  std::memcpy(record, Slot(block.Data(), s), static_cast<size_t>(record_length_));
}

// The length is fixed, so the record stays in its slot and its reference, the counts and the
// chains do not change; the header is not needed.
void ThvStaticRecordEngine::Update(ThvBaseTransaction& transaction, ThvRecordRef ref, const uint8_t* record,
                                   uint8_t* old_record) {
  CheckReference(ref);
  ThvBlockHandle block = FetchData(&transaction, RecordRefBlock(ref), true);
  uint32_t s = RecordRefSlot(ref);
  if (!Used(block.Data(), s)) RaiseDeleted(ref);
  uint8_t* slot = Slot(block.MutableData(), s);
  // The old image must be saved before the slot is overwritten. The write uses memmove because the
  // new image may overlap the slot.
  if (old_record) std::memcpy(old_record, slot, static_cast<size_t>(record_length_));
  std::memmove(slot, record, static_cast<size_t>(record_length_));
}

uint32_t ThvStaticRecordEngine::RecordCount(ThvBaseTransaction* transaction) {
  auto header = access_.Header(transaction, false);
  return GetU32(header->Data() + SectionOffset(*header) + recsec::kCount);
}

// Finds the first used slot after the given one, or 0. Passing 0 starts at the first slot.
uint32_t ThvStaticRecordEngine::NextUsed(const uint8_t* block, uint32_t slot) const {
  const uint8_t* bitmap = block + recblock::kBitmap;
  for (uint32_t s = slot + 1; s <= geometry_.slots;) {
    uint32_t bit = s - 1;
    uint8_t byte = static_cast<uint8_t>(bitmap[bit / 8] >> (bit % 8));
    if (byte == 0) {
      s += 8 - bit % 8;  // nothing more in this byte
      continue;
    }
    // From slot 1 with a bitmap byte of 0x10, four zero bits are skipped and the result is slot 5.
    s += static_cast<uint32_t>(__builtin_ctz(byte));
    // The last bitmap byte can have bits beyond the last slot; these do not count.
    return s <= geometry_.slots ? s : 0;
  }
  return 0;
}

// Finds the last used slot before the given one, or 0. A start of slots + 1 covers the whole
// block, and larger values are cut to that so the bitmap is not overrun.
uint32_t ThvStaticRecordEngine::PriorUsed(const uint8_t* block, uint32_t slot) const {
  const uint8_t* bitmap = block + recblock::kBitmap;
  for (uint32_t s = std::min(slot, geometry_.slots + 1); s > 1;) {
    --s;
    uint32_t bit = s - 1;
    uint32_t below = bitmap[bit / 8] & (0xFFu >> (7 - bit % 8));  // the bits of slots s and down in this byte
    if (below == 0) {
      s -= bit % 8;  // on to the last slot of the byte before
      continue;
    }
    // The highest remaining bit is the nearest used slot. Before slot 6 with a byte of 0x2A the
    // mask 0x1F leaves 0x0A, whose top bit 3 is slot 4.
    return (bit / 8) * 8 + (31 - static_cast<uint32_t>(__builtin_clz(below))) + 1;
  }
  return 0;
}

// Common loop of the single steps and the scans. It starts beyond position, or at an end of the
// chain when position is 0. Without a scan it stops at the first record found; with one it goes on
// until the callback stops it. It returns true with position on the record where it stopped, or
// false with position 0 at the end. The starting slot is not required to be in use, so a walk can
// go on from a record that has been deleted.
bool ThvStaticRecordEngine::Walk(ThvBaseTransaction* transaction, ThvRecordRef& position, bool forward,
                                 const ThvRecordScan* scan, uint8_t* record) {
  uint32_t number;
  uint32_t s;
  if (position == 0) {
    auto header = access_.Header(transaction, false);
    number = GetU32(header->Data() + SectionOffset(*header) + (forward ? recsec::kFirst : recsec::kLast));
    // The starting slot itself is excluded, so these values lie just outside the block on either
    // side.
    s = forward ? 0 : geometry_.slots + 1;
  } else {
    CheckReference(position);
    number = RecordRefBlock(position);
    s = RecordRefSlot(position);
  }
  uint32_t hops = 0;
  uint32_t since_check = 0;
  // Each block must link back to the one the walk came from (the first and last blocks to none), so a
  // damaged chain ends the walk with an error instead of leading it in circles, even one Next at a time.
  bool check_link = position == 0;
  uint32_t from = 0;
  while (number != 0) {
    // A chain without a loop cannot have more blocks than the file's limit.
    if (++hops > BlockLimit()) RaiseCorrupt("The chain of data blocks loops", number);
    // Checked per block as well, because empty blocks add nothing to the slot counter.
    if (scan && hops > 1) CheckTimeout(*scan);
    ThvBlockHandle block = FetchData(transaction, number, false);
    const uint8_t* b = block.Data();
    if (check_link && GetU32(b + (forward ? recblock::kPrior : recblock::kNext)) != from)
      RaiseCorrupt("The chain of data blocks is broken", number);
    check_link = true;
    if (GetU16(b + recblock::kCount) != 0) {
      for (s = forward ? NextUsed(b, s) : PriorUsed(b, s); s != 0; s = forward ? NextUsed(b, s) : PriorUsed(b, s)) {
        const uint8_t* image = Slot(b, s);
        ThvRecordRef ref = MakeRecordRef(number, s);
        if (!scan) {
          if (record) std::memcpy(record, image, static_cast<size_t>(record_length_));
          position = ref;
          return true;
        }
        if (++since_check >= kSlotsPerTimeoutCheck) {
          since_check = 0;
          CheckTimeout(*scan);
        }
        // With a buffer, filter and callback work on a copy; without one they get a pointer into
        // the block.
        if (scan->buffer) {
          std::memcpy(scan->buffer, image, static_cast<size_t>(record_length_));
          image = scan->buffer;
        }
        if (scan->filter && scan->filter->Active() && !scan->filter->Accept(image)) continue;
        if (scan->callback && scan->callback(image, ref) == ThvRecordScan::kStopScan) {
          // The position is the record just delivered, so a scan resumed from it continues with
          // the one after.
          position = ref;
          return true;
        }
      }
    }
    from = number;
    number = GetU32(b + (forward ? recblock::kNext : recblock::kPrior));
    // After the first block, each one is entered from its outer edge.
    s = forward ? 0 : geometry_.slots + 1;
  }
  position = 0;
  return false;
}

// ref is a local copy that Walk moves. The result is 0 at the end, and passing that 0 back starts
// again at the first record.
ThvRecordRef ThvStaticRecordEngine::Next(ThvBaseTransaction* transaction, ThvRecordRef ref, uint8_t* record) {
  return Walk(transaction, ref, true, nullptr, record) ? ref : 0;
}

ThvRecordRef ThvStaticRecordEngine::Prior(ThvBaseTransaction* transaction, ThvRecordRef ref, uint8_t* record) {
  return Walk(transaction, ref, false, nullptr, record) ? ref : 0;
}

bool ThvStaticRecordEngine::ScanForward(ThvBaseTransaction* transaction, ThvRecordRef& position,
                                        const ThvRecordScan& scan) {
  return Walk(transaction, position, true, &scan, nullptr);
}

bool ThvStaticRecordEngine::ScanBackward(ThvBaseTransaction* transaction, ThvRecordRef& position,
                                         const ThvRecordScan& scan) {
  return Walk(transaction, position, false, &scan, nullptr);
}

// Needs only the image, not the header or the chains, so it can be used on blocks read in any
// order. An image that fails the test returns false without a callback.
bool ThvStaticRecordEngine::ScanBlockImage(const uint8_t* image, uint32_t number, const TBlockRecordCallback& callback) {
  if (!HasSignature(image, "HVDH") || BlockNumberOf(image) != number) return false;
  for (uint32_t s = NextUsed(image, 0); s != 0; s = NextUsed(image, s)) callback(Slot(image, s), MakeRecordRef(number, s));
  return true;
}

// Calls back for every record in chain order. With a transaction the callback gets the slot itself
// and its changes are kept; without one it gets a copy and they are lost. A nonzero result is
// thrown as an error code and ends the pass.
void ThvStaticRecordEngine::VisitRecords(ThvBaseTransaction* transaction, const TVisitCallback& callback) {
  uint32_t number;
  {
    auto header = access_.Header(transaction, false);
    number = GetU32(header->Data() + SectionOffset(*header) + recsec::kFirst);
  }
  std::vector<uint8_t> copy(static_cast<size_t>(record_length_));
  uint32_t hops = 0;
  uint32_t from = 0;
  while (number != 0) {
    if (++hops > BlockLimit()) RaiseCorrupt("The chain of data blocks loops", number);
    ThvBlockHandle block = FetchData(transaction, number, false);
    if (GetU32(block.Data() + recblock::kPrior) != from) RaiseCorrupt("The chain of data blocks is broken", number);
    from = number;
    if (GetU16(block.Data() + recblock::kCount) != 0) {
      // Fetched again for writing only when the block holds records, so empty blocks are merely
      // read.
      if (transaction) block = FetchData(transaction, number, true);  // changes are written in place
      for (uint32_t s = NextUsed(block.Data(), 0); s != 0; s = NextUsed(block.Data(), s)) {
        uint8_t* image;
        if (transaction) {
          image = Slot(block.MutableData(), s);
        } else {
          std::memcpy(copy.data(), Slot(block.Data(), s), copy.size());
          image = copy.data();
        }
        if (int32_t code = callback(image, MakeRecordRef(number, s)); code != 0) throw EhvBaseException(code);
      }
    }
    number = GetU32(block.Data() + recblock::kNext);
  }
}

}  // namespace halvo
