/*
 * Finds a heap's root by asking the file header for the named section on each call, then reads or
 * writes the four bytes at the field's offset inside it; nothing is cached here.
 */
#include "storage/heap_header_handler.h"

#include "platform/byte_order.h"
#include "storage/file_header_access.h"

namespace halvo {

ThvSectionHeapHeaderHandler::ThvSectionHeapHeaderHandler(std::string section, uint32_t section_size,
                                                         uint32_t field_offset, uint16_t tag)
    : section_(std::move(section)), section_size_(section_size), field_offset_(field_offset), tag_(tag) {}

uint32_t ThvSectionHeapHeaderHandler::FirstMapBlock(ThvBaseFileHeaderAccess& header) {
  uint32_t offset = header.Section(section_, section_size_, true, false);
  return GetU32(header.Data() + offset + field_offset_);
}

void ThvSectionHeapHeaderHandler::SetFirstMapBlock(ThvBaseFileHeaderAccess& header, uint32_t block) {
  uint32_t offset = header.Section(section_, section_size_, true, true);
  // With a field offset of 4, a section that starts at 100 has its root at 104.
  PutU32(header.MutableData() + offset + field_offset_, block);
}

}  // namespace halvo
