// A table file whose BLOBs were damaged from outside: the input is a list of 5-byte pokes (a block, a
// place in it, a byte) applied to a sound table whose records hold BLOBs of every size class (short,
// whole, trees of one and two levels). The BLOBs the records name are then measured, read, written,
// truncated and deleted, and the table inspected again. Everything must end in engine errors at worst;
// and when the inspector found the damaged table sound, every operation must succeed and leave it sound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/blob_segmented_engine.h"
#include "storage/engine_error.h"
#include "storage/fuzz/damaged_table.h"
#include "storage/record_engine_registry.h"
#include "storage/table_check.h"
#include "storage/table_dictionary.h"

namespace {

halvo::ThvDataDictionary Dictionary() {
  halvo::ThvDataDictionary dictionary;
  dictionary.AddField("Id", "", halvo::ThvFieldType::hvtInt32);
  dictionary.AddField("Doc", "", halvo::ThvFieldType::hvtBLOB);
  dictionary.AddField("Memo", "", halvo::ThvFieldType::hvtBLOBMemo);
  return dictionary;
}

// Built once: records 0 to 9, each with two BLOBs of the sizes below, written in chunks.
const std::vector<uint8_t>& Sound() {
  static const std::vector<uint8_t> sound = [] {
    halvo::ThvDataDictionary dictionary = Dictionary();
    return halvo::fuzz::BuildTable(
        dictionary, [&](halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager) {
          halvo::ThvBlockAccess access(file, manager);
          auto blobs = halvo::ThvBlobEngineRegistry::Global().Make(access, *dictionary.blob);
          auto records = halvo::CreateRecordEngine(access, dictionary);
          halvo::ThvBaseTransaction transaction(manager, false);
          const uint32_t sizes[] = {0, 5, 11, 12, 300, 3000, 4059, 9000, 60000, 150000};
          std::vector<uint8_t> bytes(70000);
          for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
          for (int32_t id = 0; id < 10; ++id) {
            std::vector<uint8_t> image(static_cast<size_t>(dictionary.RecordLength()), 0);
            dictionary.SetValue(image.data(), 0, &id);
            for (int field = 1; field <= 2; ++field) {
              halvo::ThvBlobNumber n = blobs->CreateBlob(transaction);
              uint32_t size = sizes[(id + field * 3) % 10];
              for (uint32_t at = 0; at < size;) {
                uint32_t count = std::min<uint32_t>(size - at, 1 + (at * 13 + 4001) % 65000);
                blobs->Write(transaction, n, at, count, bytes.data());
                at += count;
              }
              dictionary.SetValue(image.data(), field, &n);
            }
            records->Insert(transaction, image.data());
          }
          manager.Commit(transaction, true);
        });
  }();
  return sound;
}

bool IsSound(halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager) {
  halvo::ThvTableReport report = halvo::InspectTableFile(file, manager);
  if (!report.problems.empty()) return false;
  for (const auto& line : report.lines)
    if (line.find(" BLOBs in ") != std::string::npos) return true;
  return false;
}

void Exercise(halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager, bool sound) {
  halvo::ThvDataDictionary dictionary = halvo::ReadTableDictionary(file, manager);
  halvo::ThvBlockAccess access(file, manager);
  auto blobs = halvo::ThvBlobEngineRegistry::Global().Make(access, *dictionary.blob);
  auto records = halvo::CreateRecordEngine(access, dictionary);
  struct THeld {
    halvo::ThvRecordRef record;
    int field;
    halvo::ThvBlobNumber number;
  };
  std::vector<THeld> held;
  records->VisitRecords(nullptr, [&](uint8_t* record, halvo::ThvRecordRef ref) {
    for (int field = 1; field <= 2; ++field) {
      halvo::ThvBlobNumber n = 0;
      if (dictionary.GetValue(record, field, &n) && n != 0) held.push_back({ref, field, n});
    }
    return 0;
  });
  // A poke may turn a root into a linked BLOB with a plain name: sound as far as this file can tell,
  // but read through a table layer that is not here.
  auto* segmented = dynamic_cast<halvo::ThvSegmentedBlobEngine*>(blobs.get());
  std::erase_if(held,
                [&](const THeld& h) { return segmented->Kind(nullptr, h.number) == halvo::blobroot::kLinked; });
  for (const THeld& h : held) {
    uint64_t length = blobs->GetLength(nullptr, h.number);
    halvo::TMemoryStream all, part;
    if (blobs->Read(nullptr, h.number, 0, length, all) != length) __builtin_trap();
    blobs->Read(nullptr, h.number, length / 3, 5000, part);
  }
  halvo::ThvBaseTransaction transaction(manager, false);
  std::vector<uint8_t> bytes(9000, 'n');
  for (size_t i = 0; i < held.size(); ++i) {
    const THeld& h = held[i];
    uint64_t length = blobs->GetLength(&transaction, h.number);
    switch (i % 4) {
      case 0: blobs->Write(transaction, h.number, length, 1 + i * 397 % bytes.size(), bytes.data()); break;
      case 1: blobs->Write(transaction, h.number, length / 2, 1 + i * 211 % bytes.size(), bytes.data()); break;
      case 2: blobs->Truncate(transaction, h.number, length / 2); break;
      default: {
        blobs->DeleteBlob(transaction, h.number);
        std::vector<uint8_t> image(static_cast<size_t>(records->RecordLength()));
        records->Read(&transaction, h.record, image.data());
        halvo::ThvBlobNumber none = 0;
        dictionary.SetValue(image.data(), h.field, &none);
        records->Update(transaction, h.record, image.data());
      }
    }
  }
  halvo::ThvBlobNumber extra = blobs->CreateBlob(transaction);
  blobs->Write(transaction, extra, 0, bytes.size(), bytes.data());
  blobs->DeleteBlob(transaction, extra);
  manager.Commit(transaction, true);
  blobs->EndTransaction();
  if (sound && !IsSound(file, manager)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = Sound();
  // Each poke names a block and a place in it: the first bytes (kind bytes and link entries of items
  // near the front), the slot directory at the end of the usable area, or anywhere.
  halvo::fuzz::ApplyPokes(bytes, halvo::fuzz::AllBlocks(bytes), data, size,
                          [](uint32_t where) { return halvo::fuzz::FrontBackOrAnywhere(where, 96, 4091); });
  halvo::fuzz::RunOnDamagedTable(bytes, IsSound, Exercise);
  return 0;
}
