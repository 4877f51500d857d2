// Where a heap keeps its root: the heap's owner stores the number of the first map block (0 when the
// heap has none yet) in a 4-byte field of its own header section. The segmented BLOB engine uses its
// 4-byte "Blob" section; the variable record engine keeps the root inside its 24-byte "Record" section.
//
// The handler also names the heap's tag, a 16-bit value stamped at offset 18 of each of the heap's
// data blocks, so that two heaps of one owner (BLOBs and variable records) can be walked apart.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace halvo {

class ThvBaseFileHeaderAccess;

constexpr uint16_t kBlobHeapTag = 1;
constexpr uint16_t kRecordHeapTag = 2;

// Whether a block stamped with stamped belongs to the heap of tag. A block stamped 0 was written by a
// writer that stamps no tags; it is taken as any heap's, as files with one heap per owner expect.
constexpr bool HeapTagMatches(uint16_t stamped, uint16_t tag) { return stamped == 0 || stamped == tag; }

class IhvHeapHeaderHandler {
 public:
  virtual ~IhvHeapHeaderHandler() = default;
  virtual uint32_t FirstMapBlock(ThvBaseFileHeaderAccess& header) = 0;
  // Requires: header was fetched for writing.
  virtual void SetFirstMapBlock(ThvBaseFileHeaderAccess& header, uint32_t block) = 0;
  virtual uint16_t HeapTag() const = 0;
};

// The root as a 4-byte field at field_offset inside a named header section of section_size bytes.
class ThvSectionHeapHeaderHandler : public IhvHeapHeaderHandler {
 public:
  ThvSectionHeapHeaderHandler(std::string section, uint32_t section_size, uint32_t field_offset, uint16_t tag);
  uint32_t FirstMapBlock(ThvBaseFileHeaderAccess& header) override;
  void SetFirstMapBlock(ThvBaseFileHeaderAccess& header, uint32_t block) override;
  uint16_t HeapTag() const override { return tag_; }

 private:
  std::string section_;
  uint32_t section_size_;
  uint32_t field_offset_;
  uint16_t tag_;
};

// The segmented BLOB engine's heap root: the whole 4-byte "Blob" section.
class ThvSegmentedBlobHeapHeaderHandler : public ThvSectionHeapHeaderHandler {
 public:
  ThvSegmentedBlobHeapHeaderHandler() : ThvSectionHeapHeaderHandler("Blob", 4, 0, kBlobHeapTag) {}
};

// The variable record engine's heap root: bytes 4 to 7 of its 24-byte section (the record count takes
// the first 4).
class ThvVariableRecordHeapHeaderHandler : public ThvSectionHeapHeaderHandler {
 public:
  explicit ThvVariableRecordHeapHeaderHandler(std::string section = "Record")
      : ThvSectionHeapHeaderHandler(std::move(section), 24, 4, kRecordHeapTag) {}
};

}  // namespace halvo
