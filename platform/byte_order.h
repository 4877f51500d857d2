// Little-endian integers at unaligned addresses: the byte order of every file and wire format here.
#pragma once

#include <cstdint>
#include <cstring>

namespace halvo {

// Builds the value byte by byte, so p may have any alignment and the host's own byte order plays
// no part; sizeof(T) bytes must be readable at p.
template <typename T>
inline T GetLE(const uint8_t* p) {
  T value = 0;
  // The cast to T comes before the shift because a 64-bit value needs shifts of up to 56 bits, too
  // many for int. Bytes 0x34, 0x12 give 0x1234.
  for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | (static_cast<T>(p[i]) << (8 * i)));
  return value;
}

template <typename T>
inline void PutLE(uint8_t* p, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

inline uint16_t GetU16(const uint8_t* p) { return GetLE<uint16_t>(p); }
inline uint32_t GetU32(const uint8_t* p) { return GetLE<uint32_t>(p); }
inline uint64_t GetU64(const uint8_t* p) { return GetLE<uint64_t>(p); }
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }
inline void PutU16(uint8_t* p, uint16_t v) { PutLE(p, v); }
inline void PutU32(uint8_t* p, uint32_t v) { PutLE(p, v); }
inline void PutU64(uint8_t* p, uint64_t v) { PutLE(p, v); }
inline void PutI32(uint8_t* p, int32_t v) { PutLE(p, static_cast<uint32_t>(v)); }

}  // namespace halvo
