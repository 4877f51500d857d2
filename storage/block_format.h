// The common layout of every block of a table file.
//
// A file is a sequence of blocks of one size (4096 << index, index 0..4). Block n starts at byte
// n << shift. Every block begins with, little-endian:
//   0  4  signature: four ASCII characters naming the block kind
//   4  4  block number (equals the block's position in the file)
//   8  8  LSN of the last transaction that changed the block (unsigned)
//  16  4  next block of the chain the block belongs to, -1 for none (kinds that chain)
// The kind's own content follows from offset 20. Of each block the first "usable size" bytes are the
// engine's; in a 2.x file the 4 bytes at offset usable size hold the block's owner ID (signed 32-bit).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/byte_order.h"

namespace halvo {

constexpr int kBlockSizeIndexCount = 5;
constexpr uint32_t kMinBlockSize = 4096;
constexpr uint32_t kMaxBlockSize = 65536;

constexpr uint32_t BlockSizeOfIndex(uint8_t index) { return kMinBlockSize << index; }
constexpr int BlockShiftOfIndex(uint8_t index) { return 12 + index; }
// The index of a block size; raises EhvBaseException 10004 "%d is not a valid BlockSize" for others.
uint8_t BlockSizeIndexOf(int64_t block_size);

constexpr uint32_t kNoBlock = 0xFFFFFFFF;  // -1: end of a chain

namespace blockhdr {
constexpr size_t kSignature = 0;
constexpr size_t kNumber = 4;
constexpr size_t kLsn = 8;
constexpr size_t kNext = 16;
constexpr size_t kContent = 20;
}  // namespace blockhdr

// Owner IDs with a fixed meaning (2.x).
constexpr int32_t kMainOwner = 0;
constexpr int32_t kFreeBlockMapOwner = 0x7FFFFFFF;
constexpr int32_t kChildHeaderOverflowOwner = 0x7FFFFFFE;

inline std::string BlockSignature(const uint8_t* block) {
  return std::string(reinterpret_cast<const char*>(block), 4);
}
inline void SetBlockSignature(uint8_t* block, const char* signature) { std::memcpy(block, signature, 4); }
inline bool HasSignature(const uint8_t* block, const char* signature) {
  return std::memcmp(block, signature, 4) == 0;
}
inline uint32_t BlockNumberOf(const uint8_t* block) { return GetU32(block + blockhdr::kNumber); }
inline uint64_t BlockLsnOf(const uint8_t* block) { return GetU64(block + blockhdr::kLsn); }

}  // namespace halvo
