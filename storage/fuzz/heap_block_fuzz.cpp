// A heap data block may come damaged from a file, and any sequence of operations may reach a sound one.
// The input is a script of 3-byte steps (kind, 16-bit argument) run on a fresh block: allocations,
// deletes, resizes, reads, walks and compactions, and pokes that damage a byte. Every step must end
// with an engine error or a result that stays inside the block, and a step other than a poke must
// leave a block that passed the structure check still passing it, without ever calling it damaged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/block_heap_engine.h"
#include "storage/engine_error.h"
#include "storage/heap_check.h"

namespace {

constexpr uint32_t kB = 4092;

bool Consistent(const std::vector<uint8_t>& block) {
  std::vector<std::string> problems;
  halvo::CheckHeapDataBlock(block.data(), kB, "", problems);
  return problems.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  halvo::ThvNonfragmentingBlockHeapEngine heap(kB);
  std::vector<uint8_t> block(kB + 4, 0);
  heap.Initialize(block.data());
  bool consistent = true;
  for (size_t i = 0; i + 3 <= size; i += 3) {
    uint8_t kind = data[i] % 8;
    uint32_t arg = data[i + 1] | (static_cast<uint32_t>(data[i + 2]) << 8);
    uint32_t slot = arg % 64;
    uint32_t length = arg % 4200;
    try {
      switch (kind) {
        case 0:
        case 1:
          if (uint32_t s = heap.Allocate(block.data(), length); s != 0) {
            uint32_t got = 0;
            const uint8_t* item = heap.Get(block.data(), s, &got);
            if (got != length || item < block.data() || item + got > block.data() + kB) __builtin_trap();
          } else if (uint32_t largest = heap.LargestAllocation(block.data());
                     consistent && largest > 0 && length <= largest) {
            __builtin_trap();  // 0 means nothing fits, not even an empty item
          }
          break;
        case 2:
          heap.Delete(block.data(), slot);
          break;
        case 3: {
          bool resized = heap.Resize(block.data(), slot, length % 2000);
          if (consistent && !resized && length % 2000 <= heap.LargestResize(block.data(), slot)) __builtin_trap();
          break;
        }
        case 4: {
          uint32_t got = 0;
          const uint8_t* item = heap.Get(block.data(), slot, &got);
          if (item < block.data() || item + got > block.data() + kB) __builtin_trap();
          break;
        }
        case 5:
          for (uint32_t s = heap.NextSlot(block.data(), 0), n = 0; s != 0; s = heap.NextSlot(block.data(), s))
            if (++n > kB) __builtin_trap();
          heap.FreeSpace(block.data());
          break;
        case 6:
          heap.Compact(block.data());
          break;
        case 7:
          block[(arg >> 4) % kB] = static_cast<uint8_t>(arg);
          consistent = Consistent(block);
          continue;
      }
    } catch (const halvo::EhvBaseException& e) {
      // A consistent block is never reported damaged; bad slots are the caller's error.
      if (consistent && e.Code() == halvo::hverr::kCorruptFile) __builtin_trap();
    }
    bool now = Consistent(block);
    if (consistent && !now) __builtin_trap();
    consistent = now;
  }
  return 0;
}
