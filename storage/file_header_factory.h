// Header access factories: one per generation of the file header, registered process-wide by the
// header's 4-byte signature ("HV!1", "HV!2"). The factory is chosen by the signature in block 0 when a
// file is opened, and by the data dictionary's header signature when a file is created.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace halvo {

class ThvBaseFile;
class ThvBlockAccess;
class ThvBaseTransaction;
class ThvBaseFileHeaderAccess;

// The fields of block 0 that the file layer keeps while the file is open.
struct ThvFileHeaderInfo {
  uint8_t block_size_index = 0;
  uint32_t usable_size = 0;
  uint32_t block_count = 1;
  uint32_t version = 20000;
  uint64_t lsn = 0;
  uint16_t encryption_area_size = 0;
  std::string encryption_engine;
  std::string stream_engine;
};

class ThvBaseFileHeaderAccessFactory {
 public:
  virtual ~ThvBaseFileHeaderAccessFactory() = default;
  virtual std::string Signature() const = 0;
  // Bytes at the end of every block that belong to the header structure (the owner ID in 2.x).
  virtual uint32_t TrailerSize() const = 0;
  // Parses block 0 (size bytes of it are at hand). Raises 9992 for a header that does not verify.
  virtual ThvFileHeaderInfo ReadHeader(const uint8_t* block0, size_t size, const std::string& file_name) const = 0;
  // Writes a new block 0 (zeroed, of the info's block size) for a new file.
  virtual void InitHeader(uint8_t* block0, const ThvFileHeaderInfo& info) const = 0;
  // Verifies a block just read from disk as block number (raises 8962).
  virtual void VerifyBlock(const uint8_t* block, uint32_t number, const ThvBaseFile& file) const = 0;
  // Verifies that a block fetched on behalf of owner carries that owner (raises 8962).
  virtual void VerifyOwner(const uint8_t* block, uint32_t number, int32_t owner, const ThvBaseFile& file) const = 0;
  virtual int32_t OwnerOf(const uint8_t* block, const ThvBaseFile& file) const = 0;
  virtual void StampOwner(uint8_t* block, int32_t owner, const ThvBaseFile& file) const = 0;
  virtual std::unique_ptr<ThvBaseFileHeaderAccess> MakeAccess(ThvBlockAccess& access, ThvBaseTransaction* transaction,
                                                              bool for_writing) const = 0;
};

class ThvHeaderFactoryRegistry {
 public:
  // Refuses a second factory of the same signature (raises 10009).
  void Register(std::unique_ptr<ThvBaseFileHeaderAccessFactory> factory);
  // nullptr when no factory has that signature.
  const ThvBaseFileHeaderAccessFactory* Find(const std::string& signature) const;
  bool Empty() const;

  // The process-wide registry, holding the 1.x and 2.x factories.
  static ThvHeaderFactoryRegistry& Global();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<ThvBaseFileHeaderAccessFactory>> factories_;  // sorted by signature
};

}  // namespace halvo
