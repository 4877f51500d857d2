// A table file whose heap was damaged from outside: the input is a list of 5-byte pokes (a block, a
// place in it, a byte) applied to a sound table with a BLOB heap over several data blocks and
// two map blocks. The heap is then walked, read, changed and committed, and the table inspected again.
// Everything must end in engine errors at worst; and when the inspector found the damaged table sound,
// every operation must succeed and leave it sound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/file_header_access.h"
#include "storage/fuzz/damaged_table.h"
#include "storage/heap_engine.h"
#include "storage/table_check.h"
#include "storage/table_dictionary.h"

namespace {

struct TSound {
  std::vector<uint8_t> bytes;
  std::vector<halvo::ThvHeapRef> refs;
};

// Built once: a table whose heap lists more data blocks than one map block holds (4092-byte blocks:
// 678 entries each), with items of several sizes and a deleted one in most blocks.
const TSound& Sound() {
  static const TSound sound = [] {
    TSound s;
    halvo::ThvDataDictionary dictionary;
    dictionary.AddField("Id", "", halvo::ThvFieldType::hvtInt32);
    dictionary.AddField("Doc", "", halvo::ThvFieldType::hvtBLOB);
    s.bytes = halvo::fuzz::BuildTable(dictionary, [&](halvo::ThvBaseFile& file,
                                                      halvo::ThvBufferManager& manager) {
      halvo::ThvBlockAccess access(file, manager);
      halvo::ThvBaseTransaction transaction(manager, false);
      access.Header(&transaction, true)->Section("Blob", 4, true, true);
      halvo::ThvCachedHeapEngine heap(access, std::make_unique<halvo::ThvSegmentedBlobHeapHeaderHandler>());
      std::string bytes(4096, 'z');
      for (uint32_t i = 0; i < 700; ++i) {
        s.refs.push_back(heap.Allocate(transaction, bytes.data(), 2900));
        halvo::ThvHeapRef small = heap.Allocate(transaction, bytes.data(), 10 + i % 50);
        if (i % 3 == 0) {
          heap.Delete(transaction, small);
        } else {
          s.refs.push_back(small);
        }
      }
      manager.Commit(transaction, true);
    });
    return s;
  }();
  return sound;
}

bool IsSound(const halvo::ThvTableReport& report) {
  if (!report.problems.empty()) return false;
  for (const auto& line : report.lines)
    if (line.rfind("BLOB heap: ", 0) == 0) return true;
  return false;
}

halvo::ThvTableReport Inspect(halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager) {
  return halvo::InspectTableFile(file, manager);
}

void Exercise(halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager, const std::vector<halvo::ThvHeapRef>& refs,
              bool sound) {
  halvo::ThvBlockAccess access(file, manager);
  halvo::ThvCachedHeapEngine heap(access, std::make_unique<halvo::ThvSegmentedBlobHeapHeaderHandler>());
  size_t walked = 0;
  for (halvo::ThvHeapRef r = heap.Next(nullptr, 0); r != 0; r = heap.Next(nullptr, r))
    if (++walked > refs.size() + 1000) __builtin_trap();
  for (size_t i = 0; i < refs.size(); i += 7) heap.Read(nullptr, refs[i]);
  halvo::ThvBaseTransaction transaction(manager, false);
  std::string bytes(4096, 'n');
  for (size_t i = 0; i < refs.size(); i += 11) heap.Delete(transaction, refs[i]);
  for (uint32_t i = 0; i < 40; ++i) heap.Allocate(transaction, bytes.data(), 100 + 97 * i);
  uint32_t length = 0;
  for (size_t i = 2; i < refs.size(); i += 13) {
    if (i % 11 == 0) continue;  // deleted above
    heap.Grow(transaction, refs[i], 0, 1, 3000, 3000, &length);
  }
  manager.Commit(transaction, true);
  if (sound && !IsSound(Inspect(file, manager))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TSound& sound = Sound();
  std::vector<uint8_t> bytes = sound.bytes;
  // Each poke names a block and a place in it: the block header, the slot directory at the end of the
  // usable area, or anywhere, so that the structures are hit as often as the item bytes.
  halvo::fuzz::ApplyPokes(bytes, halvo::fuzz::AllBlocks(bytes), data, size,
                          [](uint32_t where) { return halvo::fuzz::FrontBackOrAnywhere(where, 32, 4091); });
  halvo::fuzz::RunOnDamagedTable(
      bytes,
      [](halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager) {
        return IsSound(Inspect(file, manager));
      },
      [&](halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager, bool sound_before) {
        Exercise(file, manager, sound.refs, sound_before);
      });
  return 0;
}
