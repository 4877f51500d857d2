/*
 * Stores each record as one heap item, compressed behind a flag byte, and keeps its reference
 * valid by leaving a forward item behind when the record no longer fits its block. Writes build
 * the item bytes with ItemOf and hand them to the heap; reads by reference resolve it with Locate,
 * then check and decompress through ReadStored and Decode. Walks go through Step, which passes
 * over moved items, so a moved record turns up at its own reference. The record count in the
 * header section changes beside the heap in Insert and Delete.
 */
#include "storage/record_variable_engine.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "storage/block_format.h"
#include "storage/file_header_access.h"
#include "storage/heap_check.h"
#include "storage/heap_header_handler.h"
#include "storage/record_engine_registry.h"

namespace halvo {

namespace {

constexpr uint32_t kItemsPerTimeoutCheck = 1000;

// The compression engine of a variable engine's table, its descriptor checked first.
std::unique_ptr<ThvBaseRecordCompressionEngine> CheckedCompression(const ThvBaseTableDescriptor& table) {
  if (!table.record || table.record->class_name != "ThvHeapRecordDescriptor")
    throw EhvBaseException(hverr::kInvalidDescriptor, "Record descriptor must be a ThvHeapRecordDescriptor is required");
  if (!table.record->heap) throw EhvBaseException(hverr::kInvalidDescriptor, "A HeapDescriptor is required");
  return CreateRecordCompressionEngine(table.record->compression_engine.value_or(""), table);
}

// The longest item the engine stores for a record: the flag byte and the longest stored record.
uint32_t LargestItem(const ThvBaseRecordCompressionEngine& compression) {
  // A longest stored record of 5 bytes gives 9, the room a forward item needs; one of 100 bytes
  // gives 101.
  return std::max<uint32_t>(recitem::kMinLength, 1 + static_cast<uint32_t>(compression.MaxCompressedLength()));
}

}  // namespace

ThvVariableRecordEngine::ThvVariableRecordEngine(ThvBlockAccess& access, const ThvDataDictionary& dictionary,
                                                 const ThvBaseTableDescriptor& table)
    : ThvBaseRecordEngine(access, dictionary, table),
      section_name_(table.record ? table.record->section_name : "Record"),
      compression_(CheckedCompression(table)) {
  // The record and heap descriptors can be dereferenced here because CheckedCompression has
  // already run in the initializer list.
  heap_ = ThvCachedHeapEngine::Create(&*table.record->heap, access,
                                      std::make_unique<ThvVariableRecordHeapHeaderHandler>(section_name_));
  if (LargestItem(*compression_) > heap_->MaxItemLength())
    throw EhvBaseException(hverr::kMaxRecordSize, "Maximum record size has been exceeded");
}

void ThvVariableRecordEngine::PrepareDictionary(ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table) {
  uint32_t largest = LargestItem(*CheckedCompression(table));
  ChooseRecordBlockSize(dictionary, table, [largest](uint32_t usable) {
    // The first comparison keeps the unsigned subtraction from wrapping: a usable size below the
    // overhead would otherwise look like a huge heap block.
    return usable > heapblock::kOverhead && largest <= usable - heapblock::kOverhead;
  });
}

void ThvVariableRecordEngine::Create(ThvBaseTransaction& transaction) {
  access_.Header(&transaction, true)->Section(section_name_, recitem::kSectionSize, false, true);
}

std::vector<uint8_t> ThvVariableRecordEngine::ItemOf(const uint8_t* record, uint8_t flags) const {
  // The flag byte goes in first and the compressed bytes are appended behind it, which is why the
  // stored length is the item's size less one.
  std::vector<uint8_t> item{flags};
  compression_->Compress(record, item);
  size_t stored = item.size() - 1;
  // Three stored bytes make an item of 4, which grows to 9 with kPadded set and 3 in its last
  // byte. Eight stored bytes make exactly 9 and need no padding, so the length byte never lands on
  // record data.
  if (item.size() < recitem::kMinLength) {
    item.resize(recitem::kMinLength, 0);
    item[0] |= recitem::kPadded;
    item.back() = static_cast<uint8_t>(stored);
  }
  return item;
}

void ThvVariableRecordEngine::Decode(const uint8_t* item, uint32_t length, uint8_t* record, ThvHeapRef ref) const {
  // Moved items are let through, as ReadStored has already matched them to their forward item; a
  // forward item holds a reference, which must not reach the decompressor.
  if (length < recitem::kMinLength || (item[0] & recitem::kForward))
    RaiseCorrupt(Format("Item %u is not a stored record", RecordRefSlot(ref)), RecordRefBlock(ref));
  size_t stored = length - 1;
  if (item[0] & recitem::kPadded) {
    stored = item[length - 1];
    // The 2 stands for the flag byte and the length byte: in an item of 9 a stored length of 7
    // passes and 8 is refused.
    if (stored + 2 > length) RaiseCorrupt(Format("Item %u is padded wrongly", RecordRefSlot(ref)), RecordRefBlock(ref));
  }
  compression_->Decompress(item + 1, stored, record);
}

ThvHeapItem ThvVariableRecordEngine::ReadItem(ThvBaseTransaction* transaction, ThvRecordRef ref) {
  if (RecordRefSlot(ref) == 0) RaiseBadReference(ref);
  try {
    return heap_->Read(transaction, ref);
  } catch (const EhvBaseException& e) {
    // Turns the heap's errors for a missing item into the engine's own error for a deleted record;
    // errors not recognized here are rethrown unchanged.
    if (e.Code() == hverr::kInvalidSegment || e.Code() == hverr::kSegmentDeleted) RaiseDeleted(ref);
    if (e.Code() == hverr::kNotHeapBlock) {
      // The heap frees a block with its last item: a reference into a freed block is a deleted record.
      ThvBlockHandle block = access_.Manager().ReadBlock(access_.File(), RecordRefBlock(ref), transaction);
      if (HasSignature(block.Data(), "DEAD") || HasSignature(block.Data(), "FBMH")) RaiseDeleted(ref);
    }
    throw;
  }
}

ThvVariableRecordEngine::TStored ThvVariableRecordEngine::Locate(ThvBaseTransaction* transaction, ThvRecordRef ref) {
  ThvHeapItem item = ReadItem(transaction, ref);
  // Must come before the flag and target are read: a forward item needs 1 + 8 bytes.
  if (item.Length() < recitem::kMinLength) RaiseCorrupt(Format("Item %u is too short", RecordRefSlot(ref)), RecordRefBlock(ref));
  uint8_t flags = item.Data()[0];
  if (flags & recitem::kMoved) RaiseBadReference(ref);  // reached only through its forward item
  if (!(flags & recitem::kForward)) return {ref, 0};
  ThvHeapRef target = GetU64(item.Data() + 1);
  // A target equal to ref would make Delete and Update treat one item as two. Only one hop is
  // followed: a target that is itself a forward item is refused when ReadStored reads it.
  if (target == 0 || target == ref) RaiseCorrupt(Format("Item %u forwards nowhere", RecordRefSlot(ref)), RecordRefBlock(ref));
  return {target, target};
}

void ThvVariableRecordEngine::ReadStored(ThvBaseTransaction* transaction, const TStored& stored, uint8_t* record,
                                         ThvRecordRef ref) {
  ThvHeapItem item;
  try {
    item = heap_->Read(transaction, stored.holder);
  } catch (const EhvBaseException&) {
    // A failure on the record's own item keeps its error. A failure on a target means damage
    // instead, since the forward item that names it was just read.
    if (!stored.target) throw;
    RaiseCorrupt(Format("The record of item %u has moved to a missing item", RecordRefSlot(ref)), RecordRefBlock(ref));
  }
  // The moved mark proves the target was written for a forward item; without it the slot may by
  // now hold some other record.
  if (stored.target && (item.Length() == 0 || !(item.Data()[0] & recitem::kMoved)))
    RaiseCorrupt(Format("The record of item %u has moved to an item that is not its", RecordRefSlot(ref)),
                 RecordRefBlock(ref));
  Decode(item.Data(), item.Length(), record, stored.holder);
}

bool ThvVariableRecordEngine::Rewrite(ThvBaseTransaction& transaction, ThvHeapRef ref, const std::vector<uint8_t>& bytes) {
  // The item gets its new length before the bytes are copied, so the copy fits exactly. On false
  // nothing has been copied, and Update can go on to try another place.
  if (!heap_->Resize(transaction, ref, static_cast<uint32_t>(bytes.size()))) return false;
  ThvHeapItem item = heap_->Write(transaction, ref);
  std::memcpy(item.MutableData(), bytes.data(), bytes.size());
  return true;
}

// Only the sign of delta counts: the number moves by one in either direction.
void ThvVariableRecordEngine::AddToCount(ThvBaseTransaction& transaction, int delta) {
  auto header = access_.Header(&transaction, true);
  uint8_t* count = header->MutableData() + header->Section(section_name_, recitem::kSectionSize, true, false);
  uint32_t n = GetU32(count);
  // Without this check a count of 0 would wrap to 4294967295.
  if (delta < 0 && n == 0) RaiseCorrupt("The record count is below the records", 0);
  PutU32(count, delta < 0 ? n - 1 : n + 1);
}

ThvRecordRef ThvVariableRecordEngine::Insert(ThvBaseTransaction& transaction, const uint8_t* record) {
  std::vector<uint8_t> item = ItemOf(record, 0);
  // Allocated before the count is raised, so an allocation that throws leaves the count as it was.
  ThvHeapRef ref = heap_->Allocate(transaction, item.data(), static_cast<uint32_t>(item.size()));
  AddToCount(transaction, 1);
  return ref;
}

void ThvVariableRecordEngine::Delete(ThvBaseTransaction& transaction, ThvRecordRef ref) {
  TStored stored = Locate(&transaction, ref);
  // A moved record takes up two items but counts once. Its target goes too, as walks skip moved
  // items and nothing would lead to it any more.
  if (stored.target) heap_->Delete(transaction, stored.target);
  heap_->Delete(transaction, ref);
  AddToCount(transaction, -1);
}

void ThvVariableRecordEngine::Read(ThvBaseTransaction* transaction, ThvRecordRef ref, uint8_t* record) {
  ReadStored(transaction, Locate(transaction, ref), record, ref);
}

void ThvVariableRecordEngine::Update(ThvBaseTransaction& transaction, ThvRecordRef ref, const uint8_t* record,
                                     uint8_t* old_record) {
  TStored stored = Locate(&transaction, ref);
  // The old image has to be read before the first Rewrite, which may overwrite it.
  if (old_record) ReadStored(&transaction, stored, old_record, ref);
  // In its own item when the block takes it; else in the item it moved to; else in a new one, the
  // record's own item forwarding to it.
  if (Rewrite(transaction, ref, ItemOf(record, 0))) {
    // The record is back in its own item, which no longer forwards, so the item it had moved to is
    // given up.
    if (stored.target) heap_->Delete(transaction, stored.target);
    return;
  }
  std::vector<uint8_t> moved = ItemOf(record, recitem::kMoved);
  // The forward item already names this target, so it needs no change when the new bytes fit
  // there.
  if (stored.target && Rewrite(transaction, stored.target, moved)) return;
  // The new item is allocated while the old ones are still intact, so a failed allocation loses no
  // record; only then is the old target deleted and the forward item pointed at the new one.
  ThvHeapRef fresh = heap_->Allocate(transaction, moved.data(), static_cast<uint32_t>(moved.size()));
  if (stored.target) heap_->Delete(transaction, stored.target);
  std::vector<uint8_t> forward(recitem::kMinLength);
  forward[0] = recitem::kForward;
  PutU64(forward.data() + 1, fresh);
  // A forward item has the minimum length of 9, so the record's own item keeps its size or
  // shrinks.
  if (!Rewrite(transaction, ref, forward))
    throw EhvBaseException(hverr::kInternal, "A heap item could not shrink to a forward item");
}

uint32_t ThvVariableRecordEngine::RecordCount(ThvBaseTransaction* transaction) {
  auto header = access_.Header(transaction, false);
  return GetU32(header->Data() + header->Section(section_name_, recitem::kSectionSize, true, false));
}

ThvRecordRef ThvVariableRecordEngine::Step(ThvBaseTransaction* transaction, ThvRecordRef ref, bool forward,
                                           ThvHeapItem* item) {
  // Zero starts the walk at its end of the heap, but a nonzero reference must name a slot.
  if (ref != 0 && RecordRefSlot(ref) == 0) RaiseBadReference(ref);
  for (ThvHeapRef r = forward ? heap_->Next(transaction, ref) : heap_->Prior(transaction, ref); r != 0;
       r = forward ? heap_->Next(transaction, r) : heap_->Prior(transaction, r)) {
    *item = heap_->Read(transaction, r);
    // An empty item is not skipped: ReadStepped passes it to Read, where Locate reports it as too
    // short.
    if (item->Length() > 0 && (item->Data()[0] & recitem::kMoved)) continue;
    return r;
  }
  item->Release();
  return 0;
}

void ThvVariableRecordEngine::ReadStepped(ThvBaseTransaction* transaction, ThvRecordRef ref, const ThvHeapItem& item,
                                          uint8_t* record) {
  // A record in place is decoded from the pinned item without a second heap read; a forward item
  // goes through Read to reach its target.
  if (item.Length() > 0 && !(item.Data()[0] & recitem::kForward)) {
    Decode(item.Data(), item.Length(), record, ref);
  } else {
    Read(transaction, ref, record);
  }
}

ThvRecordRef ThvVariableRecordEngine::Next(ThvBaseTransaction* transaction, ThvRecordRef ref, uint8_t* record) {
  ThvHeapItem item;
  ThvRecordRef next = Step(transaction, ref, true, &item);
  if (next != 0 && record) ReadStepped(transaction, next, item, record);
  return next;
}

ThvRecordRef ThvVariableRecordEngine::Prior(ThvBaseTransaction* transaction, ThvRecordRef ref, uint8_t* record) {
  ThvHeapItem item;
  ThvRecordRef prior = Step(transaction, ref, false, &item);
  if (prior != 0 && record) ReadStepped(transaction, prior, item, record);
  return prior;
}

bool ThvVariableRecordEngine::Scan(ThvBaseTransaction* transaction, ThvRecordRef& position, bool forward,
                                   const ThvRecordScan& scan) {
  std::vector<uint8_t> local(static_cast<size_t>(record_length_));
  uint8_t* image = scan.buffer ? scan.buffer : local.data();
  uint32_t since_check = 0;
  uint32_t block = position == 0 ? 0 : RecordRefBlock(position);
  bool started = false;
  ThvHeapItem item;
  for (ThvRecordRef ref = Step(transaction, position, forward, &item); ref != 0;
       ref = Step(transaction, ref, forward, &item)) {
    if (RecordRefBlock(ref) != block) {
      // Not checked before the first record, so a scan resumed at the end of a block handles at
      // least one record before this check.
      if (started) CheckTimeout(scan);
      block = RecordRefBlock(ref);
    }
    started = true;
    // Counts across block changes, so filtered records count too and a long run within one block
    // still gets checks.
    if (++since_check >= kItemsPerTimeoutCheck) {
      since_check = 0;
      CheckTimeout(scan);
    }
    ReadStepped(transaction, ref, item, image);
    item.Release();
    if (scan.filter && scan.filter->Active() && !scan.filter->Accept(image)) continue;
    if (scan.callback && scan.callback(image, ref) == ThvRecordScan::kStopScan) {
      // Position is left on the stopping record, and since Step starts beyond its reference, the
      // next scan goes on with the following one. A scan that runs out sets it to 0.
      position = ref;
      return true;
    }
  }
  position = 0;
  return false;
}

bool ThvVariableRecordEngine::ScanForward(ThvBaseTransaction* transaction, ThvRecordRef& position,
                                          const ThvRecordScan& scan) {
  return Scan(transaction, position, true, scan);
}

bool ThvVariableRecordEngine::ScanBackward(ThvBaseTransaction* transaction, ThvRecordRef& position,
                                           const ThvRecordScan& scan) {
  return Scan(transaction, position, false, scan);
}

bool ThvVariableRecordEngine::ScanBlockImage(const uint8_t* image, uint32_t number,
                                             const TBlockRecordCallback& callback) {
  const ThvBaseFile& file = access_.File();
  // False means the block is not a record heap block of this table; true is returned even when no
  // record in it could be read.
  if (!HasSignature(image, "HVHD") || BlockNumberOf(image) != number ||
      !HeapTagMatches(GetU16(image + heapblock::kHeapTag), kRecordHeapTag) || file.Factory().OwnerOf(image, file) != access_.Owner())
    return false;
  std::vector<std::string> problems;
  CheckHeapDataBlock(image, file.UsableSize(), "", problems);
  if (!problems.empty()) return true;  // a damaged directory: none of its items can be trusted
  const ThvNonfragmentingBlockHeapEngine& block_heap = heap_->BlockHeap();
  std::vector<uint8_t> record(static_cast<size_t>(record_length_));
  for (uint32_t s = block_heap.NextSlot(image, 0); s != 0; s = block_heap.NextSlot(image, s)) {
    ThvRecordRef ref = MakeRecordRef(number, s);
    try {
      uint32_t length = 0;
      const uint8_t* item = block_heap.Get(image, s, &length);
      // Forward items hold no record. A moved record is reported under the reference of the item
      // that holds it, since this image alone does not tell which item forwards to it.
      if (length == 0 || (item[0] & recitem::kForward)) continue;
      Decode(item, length, record.data(), ref);
    } catch (const EhvBaseException&) {
      continue;  // a record that does not decode is lost, the others are still found
    }
    // Called outside the try block, so an exception from the callback reaches the caller instead
    // of passing for a damaged record.
    callback(record.data(), ref);
  }
  return true;
}

void ThvVariableRecordEngine::VisitRecords(ThvBaseTransaction* transaction, const TVisitCallback& callback) {
  std::vector<uint8_t> image(static_cast<size_t>(record_length_));
  std::vector<uint8_t> before;
  // Records that move while they are visited go to items marked moved, which the walk passes over.
  ThvHeapItem item;
  for (ThvRecordRef ref = Step(transaction, 0, true, &item); ref != 0; ref = Step(transaction, ref, true, &item)) {
    ReadStepped(transaction, ref, item, image.data());
    item.Release();  // the callback's change may move items of its block
    if (transaction) before = image;
    if (int32_t code = callback(image.data(), ref); code != 0) throw EhvBaseException(code);
    // Without a transaction, changes made by the callback are not written. The walk can go on from
    // ref after an Update, because the record's own item stays in place even when its bytes move.
    if (transaction && image != before) Update(*transaction, ref, image.data());
  }
}

}  // namespace halvo
