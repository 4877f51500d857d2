// The section directory of a 2.x header block (block 0 or a child header), read with every bound
// checked: from offset 258 entries of (length byte, name, 2-byte data offset) ended by a 0 byte; the
// data of the first section ends at the offset stored at 256, each following one ends where the one
// before starts. The directory grows upward and the data downward.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvo {

class ThvBaseFile;

class ThvSectionDirectory {
 public:
  struct TEntry {
    std::string name;
    uint32_t start;
    uint32_t size;
  };

  // Parses the directory of block (number, in file, for messages); limit is the highest value the
  // top offset at 256 may hold. Raises 8961 for a directory that overlaps itself or its data.
  ThvSectionDirectory(const uint8_t* block, uint32_t limit, const ThvBaseFile& file, uint32_t number);

  // Names compare without regard to case.
  const TEntry* Find(const std::string& name) const;
  // Adds a zeroed section of size bytes to block (the same block, fetched for writing) and returns
  // its offset; raises 9473 "File header is full" when name and size do not fit.
  uint32_t Add(uint8_t* block, const std::string& name, uint32_t size);

  const std::vector<TEntry>& Entries() const { return entries_; }
  uint32_t End() const { return end_; }        // offset of the terminating 0 byte
  uint32_t Lowest() const { return lowest_; }  // lowest offset in use by section data
  uint32_t Top() const { return top_; }

 private:
  std::vector<TEntry> entries_;
  uint32_t top_ = 0;
  uint32_t end_ = 0;
  uint32_t lowest_ = 0;
};

}  // namespace halvo
