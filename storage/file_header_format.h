// Block 0 of a table file, the file header, in its two generations (little-endian):
//    0  4  signature "HV!1" (1.x) or "HV!2" (2.x)
//    4  4  block number 0
//    8  8  LSN
//   16  1  block size index
//   17  2  2.x: size of the encryption area (unaligned)
//   19  1  unused
//   20  4  usable size: block size - encryption trailer - (4 in 2.x)
//   24  4  1.x: head of the freed-block chain; 2.x: first free block map block; -1 for none
//   28  4  1.x: blocks in the freed chain; 2.x: entries in the header's free list
//   32  4  number of blocks in the file (the next block number to append)
//   36  4  file format version x 10000 (new files 20000)
//   40 32  encryption engine name, a length byte and at most 31 characters
//   72 32  stream engine name of the table's dictionary, same form
//  104 80  2.x: free list, up to 20 block numbers
//  256  2  2.x: lowest offset in use by sections (sections grow downward from here)
//  258  .  2.x: section directory: entries of (length byte, name, 2-byte data offset), ended by a 0 byte
// The 2.x encryption area lies just below the top of the usable space. A 1.x header has fixed section
// offsets instead of a directory: Encryption 256, Stream 512, AutoInc 768, Record 1024, Blob 1280,
// Indices 1536.
//
// Free block map block (2.x, "FBMH", owner 0x7FFFFFFF): 16 next map block (-1 ends), 20 capacity
// (usable size - 28) / 4, 24 entries in use, 28 the entries.
// Child header (2.x, "HV!2", stamped with its owner): a section directory laid out as block 0's from
// offset 256, whose offset 256 holds usable size - 1. The main header's "SubHeaders" section maps owner
// IDs to child headers: 31 entries of (owner ID, block) sorted by ID, at 248 the first overflow block
// (0 for none), at 252 one byte with the entries in use.
// Child header overflow block ("CHOF", owner 0x7FFFFFFE): 16 next (0 ends), 20 capacity as 2 bytes
// (usable size - 24) / 8, 22 entries in use as 2 bytes, 24 the entries, sorted, all greater than those
// of the section and of the blocks before it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvo::hdr {

constexpr size_t kBlockSizeIndex = 16;
constexpr size_t kEncryptionArea = 17;
constexpr size_t kUsableSize = 20;
constexpr size_t kFreeHead = 24;
constexpr size_t kFreeCount = 28;
constexpr size_t kBlockCount = 32;
constexpr size_t kVersion = 36;
constexpr size_t kEncryptionName = 40;
constexpr size_t kStreamName = 72;
constexpr size_t kNameField = 32;
constexpr size_t kFreeList = 104;
constexpr uint32_t kFreeListCapacity = 20;
constexpr size_t kSectionTop = 256;
constexpr size_t kDirectory = 258;

constexpr uint32_t kNewFileVersion = 20000;
constexpr uint32_t kRefillTo = 15;  // a refill from the map fills the free list up to this
constexpr uint32_t kSpillDownTo = 5;  // a spill to the map leaves this many in the free list

namespace fbm {
constexpr size_t kNext = 16;
constexpr size_t kCapacity = 20;
constexpr size_t kCount = 24;
constexpr size_t kEntries = 28;
}  // namespace fbm

namespace sub {
constexpr uint32_t kSectionSize = 253;
constexpr uint32_t kEntries = 31;
constexpr size_t kOverflow = 248;
constexpr size_t kCount = 252;
}  // namespace sub

namespace chof {
constexpr size_t kNext = 16;
constexpr size_t kCapacity = 20;
constexpr size_t kCount = 22;
constexpr size_t kEntries = 24;
}  // namespace chof

}  // namespace halvo::hdr
