// What the fuzz targets for damaged table files share: a sound table file is built once in a file system
// of its own, each input pokes bytes into a copy of it, and the engines then run on the damaged copy.
// An input is a list of 5-byte pokes: a 16-bit block choice, a 16-bit place choice, the byte written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/fault_file_system.h"
#include "storage/buffer_manager.h"
#include "storage/engine_error.h"
#include "storage/table_dictionary.h"
#include "storage/table_file.h"

namespace halvo::fuzz {

inline constexpr const char* kTablePath = "/db/t.hv1";
inline constexpr size_t kTableBlockSize = 4096;

// Creates the table file of dictionary, lets fill(file, manager) write into it and returns its bytes.
template <class Fill>
std::vector<uint8_t> BuildTable(ThvDataDictionary& dictionary, Fill fill) {
  TFaultFileSystem fs;
  fs.CreateFolder("/db");
  ThvBufferManager manager;
  ThvBaseFile file(&fs, kTablePath);
  CreateTableFile(file, manager, dictionary);
  fill(file, manager);
  manager.ReleaseFile(file);
  file.Close();
  return fs.Contents(kTablePath);
}

// Every block of a table file's bytes, the header block included.
inline std::vector<uint32_t> AllBlocks(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> blocks(bytes.size() / kTableBlockSize);
  for (size_t b = 0; b < blocks.size(); ++b) blocks[b] = static_cast<uint32_t>(b);
  return blocks;
}

// Applies the input's pokes to bytes: the block choice picks one of blocks, offset(where) turns the
// place choice into a byte of that block.
template <class Offset>
void ApplyPokes(std::vector<uint8_t>& bytes, const std::vector<uint32_t>& blocks, const uint8_t* data,
                size_t size, Offset offset) {
  for (size_t i = 0; i + 5 <= size; i += 5) {
    uint32_t block = blocks[(data[i] | (data[i + 1] << 8)) % blocks.size()];
    uint32_t where = data[i + 2] | (data[i + 3] << 8);
    bytes[static_cast<size_t>(block) * kTableBlockSize + offset(where)] = data[i + 4];
  }
}

// A place choice spread over a block's first front bytes, the 64 bytes that end at last (the end of the
// usable area, where slot directories and owner IDs are), or anywhere, so that the structures at both
// ends are hit as often as the bytes between them.
inline uint32_t FrontBackOrAnywhere(uint32_t where, uint32_t front, uint32_t last) {
  if (where % 3 == 0) return where / 3 % front;
  if (where % 3 == 1) return last - where / 3 % 64;
  return where / 3 % kTableBlockSize;
}

// Writes bytes as the table file of a fresh file system, opens it for writing, asks sound(file, manager)
// whether the inspector finds it sound and runs exercise(file, manager, sound_before). An engine error is
// what a damaged file must end in; from a file that looked sound it is a fault.
template <class Sound, class Exercise>
void RunOnDamagedTable(const std::vector<uint8_t>& bytes, Sound sound, Exercise exercise) {
  TFaultFileSystem fs;
  fs.CreateFolder("/db");
  fs.Open(kTablePath, {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false})
      ->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  ThvBufferManager manager;
  ThvBaseFile file(&fs, kTablePath);
  bool sound_before = false;
  try {
    file.Open({TFileAccess::faReadWrite, TFileShare::fsExclusive, false, false});
    sound_before = sound(file, manager);
    exercise(file, manager, sound_before);
  } catch (const EhvBaseException&) {
    if (sound_before) __builtin_trap();
  }
  manager.ReleaseFile(file);
}

}  // namespace halvo::fuzz
