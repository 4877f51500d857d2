// The PJW/ELF string hash over the bytes of a name, in 32-bit unsigned arithmetic: for each byte
// the hash moves 4 bits left and adds the byte; non-zero top four bits are folded in, shifted
// right by 24, and cleared. The result is below 0x10000000.
#pragma once

#include <cstdint>
#include <string_view>

namespace halvo {

constexpr uint32_t PjwHash(std::string_view text) {
  uint32_t hash = 0;
  for (char c : text) {
    hash = (hash << 4) + static_cast<uint8_t>(c);
    const uint32_t top = hash & 0xF0000000u;
    if (top != 0) {
      hash ^= top >> 24;
      hash &= ~top;
    }
  }
  return hash;
}

}  // namespace halvo
