/*
 * Parses the directory of named sections in a file's header block and adds sections to it.
 * Directory entries grow upward from a fixed offset while section data grows downward from the
 * top, and the gap between end_ and lowest_ is the free space. The constructor checks that the two
 * do not meet; Add relies on this and updates the block and the parsed entries together.
 */
#include "storage/section_directory.h"

#include <strings.h>

#include <cstring>

#include "platform/byte_order.h"
#include "storage/engine_error.h"
#include "storage/file_header_format.h"
#include "storage/table_file.h"

namespace halvo {

ThvSectionDirectory::ThvSectionDirectory(const uint8_t* block, uint32_t limit, const ThvBaseFile& file,
                                         uint32_t number) {
  auto corrupt = [&](const char* what) {
    throw EhvFileException(hverr::kCorruptHeader, Format("%s %s [%s, block %u]", kOrgMessage, what,
                                                         file.FullName().c_str(), number));
  };
  top_ = GetU16(block + hdr::kSectionTop);
  if (top_ <= hdr::kDirectory || top_ > limit) corrupt("Section top out of range");
  uint32_t position = hdr::kDirectory;
  uint32_t previous = top_;
  for (;;) {
    if (position >= previous) corrupt("Section directory overlaps the section data");
    uint32_t length = block[position];
    if (length == 0) break;
    if (position + 1 + length + 2 >= previous) corrupt("Section directory overlaps the section data");
    std::string name(reinterpret_cast<const char*>(block + position + 1), length);
    uint32_t start = GetU16(block + position + 1 + length);
    if (start > previous) corrupt("Section offsets out of order");
    // The size is not stored but follows from the section above: with a top of 500, a start of 480
    // gives 20 bytes.
    entries_.push_back({name, start, previous - start});
    previous = start;
    position += 1 + length + 2;
  }
  end_ = position;
  lowest_ = previous;
  if (end_ >= lowest_) corrupt("Section directory overlaps the section data");
}

const ThvSectionDirectory::TEntry* ThvSectionDirectory::Find(const std::string& name) const {
  for (const TEntry& entry : entries_)
    if (entry.name.size() == name.size() && strncasecmp(entry.name.c_str(), name.c_str(), name.size()) == 0)
      return &entry;
  return nullptr;
}

uint32_t ThvSectionDirectory::Add(uint8_t* block, const std::string& name, uint32_t size) {
  // The 3 covers the length byte and the two-byte offset, and end_ + 1 keeps room for the closing
  // zero. The 64-bit sum keeps a huge size from wrapping past the test.
  if (name.empty() || name.size() > 255 || static_cast<uint64_t>(size) + name.size() + 3 > lowest_ - (end_ + 1))
    throw EhvFileException(hverr::kInsufficientMemory, "File header is full");
  uint32_t start = lowest_ - size;
  uint32_t position = end_;
  block[position] = static_cast<uint8_t>(name.size());
  std::memcpy(block + position + 1, name.data(), name.size());
  PutU16(block + position + 1 + name.size(), static_cast<uint16_t>(start));
  end_ = position + 1 + static_cast<uint32_t>(name.size()) + 2;
  // Ends the directory again, as the new entry overwrote the old closing zero.
  block[end_] = 0;
  std::memset(block + start, 0, size);
  entries_.push_back({name, start, size});
  lowest_ = start;
  return start;
}

}  // namespace halvo
