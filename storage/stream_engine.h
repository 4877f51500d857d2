// Streams kept inside a table file: the "DICT" stream holding the data dictionary and named "USER"
// streams listed in a directory stream ("SMAP").
//
// The engine's "Stream" header section (8 bytes) holds the first block of the DICT stream and the
// first block of the directory stream (0 for none). A stream is a chain of stream blocks:
//   16  4  next block, -1 ends
//   20  4  stream tag: "DICT", "USER" or "SMAP"
//   24  4  total stream length in bytes (first block)
//   28  4  first block of the stream
//   32  .  data, usable size - 32 bytes per block
// The directory stream holds a 4-byte count and per entry a length byte, the name and the 4-byte first
// block; names are unique, compared without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/block_access.h"

namespace halvo {

class ThvStreamEngine {
 public:
  explicit ThvStreamEngine(ThvBlockAccess& access, std::string section_name = "Stream")
      : access_(access), section_name_(std::move(section_name)) {}

  // Adds the engine's header section to a new table.
  void Create(ThvBaseTransaction& transaction);

  std::vector<uint8_t> ReadDictionary(ThvBaseTransaction* transaction);
  void WriteDictionary(ThvBaseTransaction& transaction, const std::vector<uint8_t>& bytes);

  std::vector<std::string> Names(ThvBaseTransaction* transaction);
  // Raises 8712 when there is no stream of that name.
  std::vector<uint8_t> ReadNamed(ThvBaseTransaction* transaction, const std::string& name);
  void WriteNamed(ThvBaseTransaction& transaction, const std::string& name, const std::vector<uint8_t>& bytes);
  void DeleteNamed(ThvBaseTransaction& transaction, const std::string& name);

 private:
  struct TEntry {
    std::string name;
    uint32_t first;
  };
  uint32_t Root(ThvBaseTransaction* transaction, int which);
  void SetRoot(ThvBaseTransaction& transaction, int which, uint32_t block);
  std::vector<uint8_t> ReadChain(ThvBaseTransaction* transaction, uint32_t first, const char* tag);
  // Writes bytes into the chain starting at first (0: a new chain), freeing the rest; returns the first block.
  uint32_t WriteChain(ThvBaseTransaction& transaction, uint32_t first, const char* tag, const std::vector<uint8_t>& bytes);
  void FreeChain(ThvBaseTransaction& transaction, uint32_t first);
  std::vector<TEntry> Directory(ThvBaseTransaction* transaction);
  void SetDirectory(ThvBaseTransaction& transaction, const std::vector<TEntry>& entries);
  ThvBlockHandle FetchStreamBlock(ThvBaseTransaction* transaction, uint32_t number, bool for_writing);

  ThvBlockAccess& access_;
  std::string section_name_;
};

}  // namespace halvo
