// A table file whose index blocks were damaged from outside: the input is a list of 5-byte pokes (an
// index block, a place in it, a byte) applied to a sound table of 3000 records with three indices (the
// record reference, an Int32 with duplicates, a unique Int32). The indices are then walked both ways,
// searched, scanned and changed, and the table inspected again. Everything must end in engine errors
// at worst, never in a crash or a walk without end; and when the inspector found the damaged table
// sound, every operation must succeed and leave it sound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "storage/block_format.h"
#include "storage/engine_error.h"
#include "storage/fuzz/damaged_table.h"
#include "storage/indices_engine.h"
#include "storage/record_engine_registry.h"
#include "storage/table_check.h"
#include "storage/table_dictionary.h"

namespace {

constexpr int32_t kRecords = 3000;

halvo::ThvDataDictionary Dictionary() {
  halvo::ThvDataDictionary d;
  d.AddField("Id", "", halvo::ThvFieldType::hvtInt32);
  d.AddField("Group", "", halvo::ThvFieldType::hvtInt32);
  halvo::ThvKeyFieldDescriptor group;
  group.field = 1;
  d.AddIndex("ByGroup", "", 0).key.fields.push_back(group);
  halvo::ThvKeyFieldDescriptor id;
  id.field = 0;
  halvo::ThvIndexDescriptor& unique = d.AddIndex("ById", "", 0);
  unique.duplicates = 0;
  unique.key.fields.push_back(id);
  return d;
}

std::vector<uint8_t> Record(const halvo::ThvDataDictionary& d, int32_t id) {
  std::vector<uint8_t> record(static_cast<size_t>(d.RecordLength()), 0);
  int32_t group = id % 37;
  d.SetValue(record.data(), 0, &id);
  d.SetValue(record.data(), 1, &group);
  return record;
}

struct TSound {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> index_blocks;
  std::vector<halvo::ThvRecordRef> refs;
};

const TSound& Sound() {
  static const TSound sound = [] {
    TSound s;
    halvo::ThvDataDictionary d = Dictionary();
    s.bytes = halvo::fuzz::BuildTable(d, [&](halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager) {
      halvo::ThvBlockAccess access(file, manager);
      auto records = halvo::CreateRecordEngine(access, d);
      halvo::ThvSimpleIndicesEngine indices(access, d);
      halvo::ThvBaseTransaction transaction(manager, false);
      for (int32_t id = 0; id < kRecords; ++id) {
        std::vector<uint8_t> record = Record(d, id);
        halvo::ThvRecordRef ref = records->Insert(transaction, record.data());
        indices.InsertRecord(transaction, record.data(), ref);
        s.refs.push_back(ref);
      }
      manager.Commit(transaction, true);
    });
    for (uint32_t b = 1; b < s.bytes.size() / 4096; ++b)
      if (halvo::HasSignature(s.bytes.data() + static_cast<size_t>(b) * 4096, "HVIH"))
        s.index_blocks.push_back(b);
    return s;
  }();
  return sound;
}

void Exercise(halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager, const halvo::ThvDataDictionary& d,
              const TSound& sound, bool sound_before) {
  halvo::ThvBlockAccess access(file, manager);
  halvo::ThvSimpleIndicesEngine indices(access, d);
  indices.Open(nullptr);
  for (int i = 0; i < indices.IndexCount(); ++i) {
    halvo::ThvStaticKeyBstarTreeIndexEngine& index = indices.Index(i);
    auto path = index.NewPath();
    size_t steps = 0;
    while (index.Next(nullptr, *path))
      if (++steps > 2 * kRecords) __builtin_trap();
    steps = 0;
    while (index.Prior(nullptr, *path))
      if (++steps > 2 * kRecords) __builtin_trap();
    std::vector<uint8_t> key(index.KeyLength());
    for (int32_t id = 0; id < kRecords; id += 97) {
      index.KeyEngine().BuildKey(Record(d, id).data(), sound.refs[static_cast<size_t>(id)], key.data());
      bool found = index.Find(nullptr, *path, key.data());
      if (sound_before && !found) __builtin_trap();
    }
    steps = 0;
    index.Scan(nullptr, nullptr, nullptr, [&](const uint8_t*, halvo::ThvRecordRef) {
      if (++steps > 2 * kRecords) __builtin_trap();
      return true;
    });
  }
  auto records = halvo::CreateRecordEngine(access, d);
  halvo::ThvBaseTransaction transaction(manager, false);
  for (int32_t id = 0; id < kRecords; id += 3) {
    halvo::ThvRecordRef ref = sound.refs[static_cast<size_t>(id)];
    std::vector<uint8_t> record = Record(d, id);
    indices.DeleteRecord(transaction, record.data(), ref);
    records->Delete(transaction, ref);
  }
  for (int32_t id = kRecords; id < kRecords + 500; ++id) {
    std::vector<uint8_t> record = Record(d, id);
    indices.InsertRecord(transaction, record.data(), records->Insert(transaction, record.data()));
  }
  manager.Commit(transaction, true);
  if (sound_before && !halvo::InspectTableFile(file, manager).problems.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TSound& sound = Sound();
  std::vector<uint8_t> bytes = sound.bytes;
  // Each poke names an index block and a place in it: the node header, the first entries, or anywhere.
  halvo::fuzz::ApplyPokes(bytes, sound.index_blocks, data, size, [](uint32_t where) {
    return where % 3 == 0 ? where / 3 % 40 : where % 3 == 1 ? 40 + where / 3 % 120 : where / 3 % 4096;
  });
  halvo::ThvDataDictionary d;
  halvo::fuzz::RunOnDamagedTable(
      bytes,
      [&](halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager) {
        d = halvo::ReadTableDictionary(file, manager);
        return halvo::InspectTableFile(file, manager).problems.empty();
      },
      [&](halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager, bool sound_before) {
        Exercise(file, manager, d, sound, sound_before);
      });
  return 0;
}
