// A table file whose records were damaged from outside: the input is a list of 5-byte pokes (a block,
// a place in it, a byte) applied to a sound table holding static records over several data blocks and
// a nested table of variable records, some of them moved out of their blocks. Both engines are then
// walked both ways, scanned, read, given every raw block image, changed and committed, and the table
// inspected again. Everything must end in engine errors at worst; and when the inspector found the
// damaged table sound, every operation must succeed and leave it sound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "storage/fuzz/damaged_table.h"
#include "storage/record_engine_registry.h"
#include "storage/table_check.h"
#include "storage/table_dictionary.h"

namespace {

halvo::ThvDataDictionary Dictionary() {
  halvo::ThvDataDictionary d;
  d.AddField("Id", "", halvo::ThvFieldType::hvtInt32);
  d.AddField("Name", "", halvo::ThvFieldType::hvtNullString, 40);
  halvo::ThvNestedTableDescriptor& notes = d.AddNestedTable("Notes");
  d.AddField(notes, "Text", "", halvo::ThvFieldType::hvtNullString, 1500);
  d.AddField(notes, "Code", "", halvo::ThvFieldType::hvtShortString, 8);
  notes.record->class_name = "ThvHeapRecordDescriptor";
  notes.record->engine = "Variable";
  notes.record->heap = halvo::ThvHeapDescriptor{};
  notes.record->heap->block_heap_engine = "hv1xDefault";
  notes.record->compression_engine = "Smart";
  return d;
}

// The engines of both tables over one open file.
struct TEngines {
  TEngines(halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager, const halvo::ThvDataDictionary& d)
      : main_access(file, manager),
        notes_access(file, manager, d.FindNestedTable("Notes")->OwnerId(), &main_access),
        people(halvo::CreateRecordEngine(main_access, d)),
        notes(halvo::CreateRecordEngine(notes_access, d, d.FindNestedTable("Notes"))) {}
  halvo::ThvBlockAccess main_access;
  halvo::ThvBlockAccess notes_access;
  std::unique_ptr<halvo::ThvBaseRecordEngine> people;
  std::unique_ptr<halvo::ThvBaseRecordEngine> notes;
};

// A person: the Id field and no name.
std::vector<uint8_t> Person(const halvo::ThvBaseRecordEngine& engine, uint32_t id) {
  std::vector<uint8_t> row(static_cast<size_t>(engine.RecordLength()), 0);
  halvo::PutU32(row.data(), id);
  return row;
}

// A note whose text has length letters (at most 1500).
std::vector<uint8_t> Note(const halvo::ThvBaseRecordEngine& engine, uint32_t length) {
  std::vector<uint8_t> row(static_cast<size_t>(engine.RecordLength()), 0);
  for (size_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>('a' + (length + i) % 26);
  return row;
}

struct TSound {
  std::vector<uint8_t> bytes;
  std::vector<halvo::ThvRecordRef> people, notes;
};

const TSound& Sound() {
  static const TSound sound = [] {
    TSound s;
    halvo::ThvDataDictionary d = Dictionary();
    s.bytes = halvo::fuzz::BuildTable(d, [&](halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager) {
      TEngines e(file, manager, d);
      halvo::ThvBaseTransaction transaction(manager, false);
      for (uint32_t i = 0; i < 200; ++i) {
        s.people.push_back(e.people->Insert(transaction, Person(*e.people, i).data()));
        s.notes.push_back(e.notes->Insert(transaction, Note(*e.notes, 1 + i * 7 % 300).data()));
      }
      for (size_t i = 0; i < 200; i += 9) {
        e.people->Delete(transaction, s.people[i]);
        e.notes->Delete(transaction, s.notes[i]);
      }
      // Grown beyond what their blocks have free: these move and leave forward items.
      for (size_t i = 4; i < 200; i += 9)
        e.notes->Update(transaction, s.notes[i], Note(*e.notes, 1400).data());
      manager.Commit(transaction, true);
    });
    for (size_t i = 0; i < 200; i += 9) s.people[i] = s.notes[i] = 0;
    return s;
  }();
  return sound;
}

bool IsSound(const halvo::ThvTableReport& report) {
  if (!report.problems.empty()) return false;
  bool people = false, notes = false;
  for (const auto& line : report.lines) {
    people = people || line.rfind("records: ", 0) == 0;
    notes = notes || line.rfind("records of /Notes: ", 0) == 0;
  }
  return people && notes;
}

void Walk(halvo::ThvBaseRecordEngine& engine, size_t most) {
  std::vector<uint8_t> image(static_cast<size_t>(engine.RecordLength()));
  size_t n = 0;
  for (halvo::ThvRecordRef r = engine.Next(nullptr, 0, image.data()); r != 0; r = engine.Next(nullptr, r, image.data()))
    if (++n > most) __builtin_trap();  // a walk that does not end
  n = 0;
  for (halvo::ThvRecordRef r = engine.Prior(nullptr, 0); r != 0; r = engine.Prior(nullptr, r))
    if (++n > most) __builtin_trap();
  halvo::ThvRecordScan scan;
  scan.callback = [](const uint8_t*, halvo::ThvRecordRef) { return 0; };
  halvo::ThvRecordRef position = 0;
  engine.ScanForward(nullptr, position, scan);
}

void Exercise(halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager, const halvo::ThvDataDictionary& d,
              const TSound& sound, bool sound_before) {
  TEngines e(file, manager, d);
  Walk(*e.people, 100000);
  Walk(*e.notes, 100000);
  std::vector<uint8_t> image(2000);
  for (size_t i = 0; i < sound.people.size(); i += 5) {
    if (sound.people[i] == 0) continue;
    e.people->Read(nullptr, sound.people[i], image.data());
    e.notes->Read(nullptr, sound.notes[i], image.data());
  }
  // Recovery's view: every block image handed to both engines.
  for (uint32_t b = 1; b < file.CommittedBlocks(); ++b) {
    halvo::ThvBlockHandle block = manager.ReadBlock(file, b, nullptr);
    auto ignore = [](const uint8_t*, halvo::ThvRecordRef) {};
    e.people->ScanBlockImage(block.Data(), b, ignore);
    e.notes->ScanBlockImage(block.Data(), b, ignore);
  }
  halvo::ThvBaseTransaction transaction(manager, false);
  for (size_t i = 1; i < sound.people.size(); i += 7) {
    if (sound.people[i] == 0) continue;
    e.people->Delete(transaction, sound.people[i]);
    e.notes->Update(transaction, sound.notes[i], Note(*e.notes, static_cast<uint32_t>(i * 37 % 1500)).data());
  }
  for (uint32_t i = 0; i < 30; ++i) {
    e.people->Insert(transaction, Person(*e.people, 1000 + i).data());
    e.notes->Insert(transaction, Note(*e.notes, i * 11).data());
  }
  manager.Commit(transaction, true);
  e.notes->EndTransaction();
  if (sound_before && !IsSound(halvo::InspectTableFile(file, manager))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TSound& sound = Sound();
  std::vector<uint8_t> bytes = sound.bytes;
  // Each poke names a block and a place in it: the block header and the record engines' fields, the
  // end of the usable area (heap directories, owner IDs), or anywhere.
  halvo::fuzz::ApplyPokes(bytes, halvo::fuzz::AllBlocks(bytes), data, size,
                          [](uint32_t where) { return halvo::fuzz::FrontBackOrAnywhere(where, 40, 4095); });
  halvo::fuzz::RunOnDamagedTable(
      bytes,
      [](halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager) {
        return IsSound(halvo::InspectTableFile(file, manager));
      },
      [&](halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager, bool sound_before) {
        halvo::ThvDataDictionary d = halvo::ReadTableDictionary(file, manager);
        Exercise(file, manager, d, sound, sound_before);
      });
  return 0;
}
