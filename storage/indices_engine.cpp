/*
 * Keeps the keys of a table's records in step across its indices, and manages the block that
 * describes those indices on disk. The constructor builds one engine per descriptor; an index's
 * position in that list is also its slot in the header block, so the order of the descriptors must
 * match what was stored. The block is reached through a section of the file header and is made by
 * the first write that finds none. Record changes go index by index: a key is built, applied and
 * noted in a TIndexUndo, so a refusal by a later index can be reversed before the error is raised.
 */
#include "storage/indices_engine.h"

#include <cstring>

#include "storage/block_format.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"
#include "storage/key_violation.h"

namespace halvo {

namespace {

const char kSectionName[] = "Indices";

// An empty name selects the same engine as the default's own name; the constructor applies this to
// the table's indices engine and to each single index.
bool IsDefaultEngine(const std::string& name) { return name.empty() || name == "hv1xDefault"; }

// Changes made to several indices for one record, taken back when a later index refuses its key.
class TIndexUndo {
 public:
  explicit TIndexUndo(ThvBaseTransaction& transaction) : transaction_(transaction) {}
  // To be called only once the index has accepted the change, because TakeBack reverses every step
  // it finds. The key is held by value, as the caller's buffer lasts for one loop pass only.
  void Added(ThvStaticKeyBstarTreeIndexEngine& index, std::vector<uint8_t> key, ThvRecordRef ref) {
    steps_.push_back({&index, std::move(key), ref, true});
  }
  void Deleted(ThvStaticKeyBstarTreeIndexEngine& index, std::vector<uint8_t> key, ThvRecordRef ref) {
    steps_.push_back({&index, std::move(key), ref, false});
  }
  // Walks backwards so that each reversal meets the index as it stood right after that step. When
  // UpdateRecord has deleted an old key and added a new one in the same index, the new key goes
  // out before the old one returns. Nothing happens without this call: destroying the object just
  // drops the list.
  void TakeBack() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
      if (it->added) it->index->DeleteKey(transaction_, it->ref, it->key.data());
      else it->index->AddKey(transaction_, it->ref, it->key.data());
    }
    steps_.clear();
  }

 private:
  struct TStep {
    // Not owned; it points at an engine held by the indices_ vector, which outlives the undo list
    // of a single call.
    ThvStaticKeyBstarTreeIndexEngine* index;
    std::vector<uint8_t> key;
    ThvRecordRef ref;
    bool added;
  };
  ThvBaseTransaction& transaction_;
  std::vector<TStep> steps_;
};

}  // namespace

ThvSimpleIndicesEngine::ThvSimpleIndicesEngine(ThvBlockAccess& access, const ThvBaseTableDescriptor& dictionary)
    : access_(access), dictionary_(dictionary) {
  if (!IsDefaultEngine(dictionary.indices_engine))
    throw EhvBaseException(hverr::kUnknownEngine,
                           Format("Unknown %s engine: \"%s\"", "Indices", dictionary.indices_engine.c_str()));
  // The header block has exactly kMaxIndices slots in each of its four arrays, so a higher index
  // number would run into the next array.
  if (dictionary.indices.size() > static_cast<size_t>(ixhdr::kMaxIndices))
    throw EhvBaseException(hverr::kIndexNumberOutOfRange, "");
  for (size_t i = 0; i < dictionary.indices.size(); ++i) {
    const ThvIndexDescriptor& index = dictionary.indices[i];
    if (!IsDefaultEngine(index.engine))
      throw EhvBaseException(hverr::kUnknownEngine, Format("Unknown %s engine: \"%s\"", "Index", index.engine.c_str()));
    // The engine receives a reference to this object while indices_ is still being filled, so its
    // constructor must not rely on IndexCount() or Index().
    indices_.push_back(std::make_unique<ThvStaticKeyBstarTreeIndexEngine>(
        *this, static_cast<int>(i), index, ThvBaseKeyEngine::Create(dictionary, index.key)));
  }
}

ThvSimpleIndicesEngine::~ThvSimpleIndicesEngine() = default;

ThvStaticKeyBstarTreeIndexEngine& ThvSimpleIndicesEngine::Index(int number) const {
  if (number < 0 || number >= IndexCount()) throw EhvBaseException(hverr::kIndexNumberOutOfRange, "");
  return *indices_[static_cast<size_t>(number)];
}

void ThvSimpleIndicesEngine::InitHeader(uint8_t* block) const {
  SetBlockSignature(block, btnode::kSignature);
  block[btnode::kKind] = 0;
  // All 256 slots are written, not just those in use; an unused slot gets key length 0 and no
  // root. For index 3 the fields lie at 40 + 6 = 46, 552 + 12 = 564, 1576 + 12 = 1588 and 2600 +
  // 12 = 2612.
  for (int i = 0; i < ixhdr::kMaxIndices; ++i) {
    uint32_t at = static_cast<uint32_t>(i);
    PutU16(block + ixhdr::kKeyLengths + 2 * at, i < IndexCount() ? static_cast<uint16_t>(Index(i).KeyLength()) : 0);
    PutU32(block + ixhdr::kKeyCounts + 4 * at, 0);
    PutU32(block + ixhdr::kRoots + 4 * at, kNoBlock);
    PutU32(block + ixhdr::kNodeCounts + 4 * at, 0);
  }
}

uint32_t ThvSimpleIndicesEngine::HeaderBlockNumber(ThvBaseTransaction* transaction) const {
  auto header = access_.Header(transaction, false);
  uint32_t offset;
  try {
    offset = header->Section(kSectionName, ixhdr::kSectionSize, true, false);
  } catch (const EhvBaseException& e) {
    // A missing section is the normal state of a table that has had no index header yet, so it
    // becomes kNoBlock; other errors go on to the caller.
    if (e.Code() == hverr::kObjectNotFound) return kNoBlock;
    throw;
  }
  uint32_t number = GetU32(header->Data() + offset);
  // Both 0 and kNoBlock in the section mean that there is no block; callers need to test for
  // kNoBlock only.
  return number == 0 ? kNoBlock : number;
}

namespace {
void VerifyHeaderBlock(const ThvBlockAccess& access, const uint8_t* block, uint32_t number) {
  // Index nodes carry the same signature, so the kind byte 0 is what tells the header from a node.
  // The stored number must match too, which catches a block that lies in the wrong place.
  if (!HasSignature(block, btnode::kSignature) || BlockNumberOf(block) != number || block[btnode::kKind] != 0)
    throw EhvBaseException(hverr::kNotIndexBlock,
                           Format("Block just read from file is not a valid index block [%s, block %u]",
                                  access.File().FullName().c_str(), number));
}
}  // namespace

ThvBlockHandle ThvSimpleIndicesEngine::ReadHeader(ThvBaseTransaction* transaction) const {
  uint32_t number = HeaderBlockNumber(transaction);
  if (number == kNoBlock) return {};
  ThvBlockHandle block = access_.Read(number, transaction);
  VerifyHeaderBlock(access_, block.Data(), number);
  return block;
}

ThvBlockHandle ThvSimpleIndicesEngine::WriteHeader(ThvBaseTransaction& transaction) {
  // The file header is taken for writing even when the block exists already, because the section
  // may have to be created and the new block's number stored in it.
  auto header = access_.Header(&transaction, true);
  uint32_t offset = header->Section(kSectionName, ixhdr::kSectionSize, true, true);
  uint32_t number = GetU32(header->Data() + offset);
  if (number == 0 || number == kNoBlock) {
    ThvBlockHandle block = header->AllocateBlock();
    InitHeader(block.MutableData());
    // Storing the number links the block to the file; until then HeaderBlockNumber would still
    // report none.
    PutU32(header->MutableData() + offset, block.Number());
    return block;
  }
  ThvBlockHandle block = access_.Write(number, &transaction);
  VerifyHeaderBlock(access_, block.Data(), number);
  return block;
}

void ThvSimpleIndicesEngine::Create(ThvBaseTransaction& transaction) { WriteHeader(transaction); }

void ThvSimpleIndicesEngine::Open(ThvBaseTransaction* transaction) {
  ThvBlockHandle header = ReadHeader(transaction);
  // Without a header block there are no stored key lengths to compare, so opening succeeds.
  if (!header) return;
  for (int i = 0; i < IndexCount(); ++i) {
    uint32_t stored = GetU16(header.Data() + ixhdr::kKeyLengths + 2 * static_cast<uint32_t>(i));
    if (stored != Index(i).KeyLength())
      throw EhvBaseException(hverr::kCorruptHeader,
                             Format("%s [%s, index #%d %s: key length %u, expected %u]", kOrgMessage,
                                    access_.File().FullName().c_str(), i, Index(i).Descriptor().name.c_str(), stored,
                                    Index(i).KeyLength()));
  }
}

void ThvSimpleIndicesEngine::InsertRecord(ThvBaseTransaction& transaction, const uint8_t* record, ThvRecordRef ref) {
  TIndexUndo undo(transaction);
  for (auto& index : indices_) {
    std::vector<uint8_t> key(index->KeyLength());
    // False means that this record has no entry in this index. It is skipped and leaves no undo
    // step.
    if (!index->KeyEngine().BuildKey(record, ref, key.data())) continue;
    if (!index->AddKey(transaction, ref, key.data())) {
      // The refused key itself was never noted, so only earlier indices are touched: if index 2
      // refuses, the key of index 1 is taken out, then that of index 0.
      undo.TakeBack();
      RaiseKeyViolation(ThvKeyViolationOperation::kvoInsert, access_.File().FullName(), index->Descriptor().name,
                        index->KeyEngine().KeyText(key.data()), ref);
    }
    // The key is moved away here, so it must not be used after this line; the error text above
    // still needs it.
    undo.Added(*index, std::move(key), ref);
  }
}

void ThvSimpleIndicesEngine::DeleteRecord(ThvBaseTransaction& transaction, const uint8_t* record, ThvRecordRef ref) {
  TIndexUndo undo(transaction);
  for (auto& index : indices_) {
    std::vector<uint8_t> key(index->KeyLength());
    if (!index->KeyEngine().BuildKey(record, ref, key.data())) continue;
    if (!index->DeleteKey(transaction, ref, key.data())) {
      // Puts back the keys already removed from earlier indices, so that a failed delete leaves
      // the record indexed as before.
      undo.TakeBack();
      RaiseKeyViolation(ThvKeyViolationOperation::kvoDelete, access_.File().FullName(), index->Descriptor().name,
                        index->KeyEngine().KeyText(key.data()), ref);
    }
    undo.Deleted(*index, std::move(key), ref);
  }
}

void ThvSimpleIndicesEngine::UpdateRecord(ThvBaseTransaction& transaction, const uint8_t* old_record,
                                          const uint8_t* new_record, ThvRecordRef ref) {
  TIndexUndo undo(transaction);
  for (auto& index : indices_) {
    const ThvBaseKeyEngine& keys = index->KeyEngine();
    std::vector<uint8_t> old_key(index->KeyLength()), new_key(index->KeyLength());
    bool old_in = keys.BuildKey(old_record, ref, old_key.data());
    bool new_in = keys.BuildKey(new_record, ref, new_key.data());
    // Equal key bytes under the same ref mean the entry would not change, which spares the index a
    // delete and an add. A record that enters or leaves the index goes on below with only one of
    // the two steps.
    if (old_in && new_in && old_key == new_key) continue;
    if (old_in) {
      if (!index->DeleteKey(transaction, ref, old_key.data())) {
        undo.TakeBack();
        RaiseKeyViolation(ThvKeyViolationOperation::kvoModifyDelete, access_.File().FullName(),
                          index->Descriptor().name, keys.KeyText(old_key.data()), ref);
      }
      // Noted before the new key is tried, so that a refusal of the new key also restores this old
      // one.
      undo.Deleted(*index, old_key, ref);
    }
    if (new_in) {
      if (!index->AddKey(transaction, ref, new_key.data())) {
        undo.TakeBack();
        RaiseKeyViolation(ThvKeyViolationOperation::kvoModifyInsert, access_.File().FullName(),
                          index->Descriptor().name, keys.KeyText(new_key.data()), ref);
      }
      undo.Added(*index, new_key, ref);
    }
  }
}

void ThvSimpleIndicesEngine::DeleteAll(ThvBaseTransaction& transaction) {
  for (auto& index : indices_) index->DeleteAll(transaction);
}

}  // namespace halvo
