// The BLOB engines: a table keeps the bytes of its BLOB fields out of the record, which holds only the
// 8-byte BLOB number. The engine is chosen by the name in the table's BLOB descriptor from a registry
// of engine makers ("hv1xDefault": the segmented engine, "hv1xSimple": the simple one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "storage/block_access.h"
#include "storage/data_dictionary.h"

namespace halvo {

using ThvBlobNumber = uint64_t;

// What a linked BLOB points at.
struct ThvLinkedBlob {
  std::string table_name;
  ThvBlobNumber number = 0;
};

// The road from a linked BLOB to the BLOB it names: the table layer opens the other table (a plain
// table name of the same database) and reads its BLOB.
class IhvLinkedBlobReader {
 public:
  virtual ~IhvLinkedBlobReader() = default;
  virtual uint64_t LinkedBlobLength(ThvBaseTransaction* transaction, const ThvLinkedBlob& link) = 0;
  // Copies up to count bytes from offset into target; returns the count copied.
  virtual uint64_t ReadLinkedBlob(ThvBaseTransaction* transaction, const ThvLinkedBlob& link, uint64_t offset,
                                  uint64_t count, TStream& target) = 0;
};

// The operations of every BLOB engine. Reads take the transaction or none; changes need one.
class ThvBaseBlobEngine {
 public:
  virtual ~ThvBaseBlobEngine() = default;

  // Raises 10004 when the descriptor does not suit the engine.
  virtual void CheckDescriptor(const ThvBlobDescriptor* descriptor) = 0;
  // Adds the engine's header section to a new table.
  virtual void Create(ThvBaseTransaction& transaction) = 0;

  virtual ThvBlobNumber CreateBlob(ThvBaseTransaction& transaction) = 0;
  virtual ThvBlobNumber CreateLinkedBlob(ThvBaseTransaction& transaction, const ThvLinkedBlob& link) = 0;
  virtual ThvBlobNumber CreateFileBlob(ThvBaseTransaction& transaction, const std::string& file_name) = 0;
  virtual void DeleteBlob(ThvBaseTransaction& transaction, ThvBlobNumber number) = 0;
  // Frees an empty BLOB and answers true; leaves any other alone.
  virtual bool DropBlobIfEmpty(ThvBaseTransaction& transaction, ThvBlobNumber number) = 0;
  virtual uint64_t GetLength(ThvBaseTransaction* transaction, ThvBlobNumber number) = 0;
  virtual std::string GetFileName(ThvBaseTransaction* transaction, ThvBlobNumber number) = 0;
  virtual ThvLinkedBlob GetLinkedBlob(ThvBaseTransaction* transaction, ThvBlobNumber number) = 0;
  // Copies up to count bytes from offset into target (fewer at the end of the BLOB); returns the count.
  virtual uint64_t Read(ThvBaseTransaction* transaction, ThvBlobNumber number, uint64_t offset, uint64_t count,
                        TStream& target) = 0;
  virtual void Truncate(ThvBaseTransaction& transaction, ThvBlobNumber number, uint64_t length) = 0;
  virtual void Write(ThvBaseTransaction& transaction, ThvBlobNumber number, uint64_t offset, uint64_t count,
                     const void* bytes) = 0;
  // Call when a transaction (or a level of it) that used the engine ends.
  virtual void EndTransaction() = 0;

  // Where reads of linked BLOBs go; without one they fail with 12289.
  void SetLinkedBlobReader(IhvLinkedBlobReader* reader) { linked_reader_ = reader; }

 protected:
  IhvLinkedBlobReader* linked_reader_ = nullptr;
};

using ThvBlobEngineMaker =
    std::function<std::unique_ptr<ThvBaseBlobEngine>(ThvBlockAccess& access, const ThvBlobDescriptor* descriptor)>;

// The registered BLOB engines by name (case ignored).
class ThvBlobEngineRegistry {
 public:
  // The process-wide registry, holding "hv1xDefault" and "hv1xSimple".
  static ThvBlobEngineRegistry& Global();

  void Register(const std::string& name, ThvBlobEngineMaker maker);
  bool IsRegistered(const std::string& name) const;
  std::vector<std::string> Names() const;
  // The engine the descriptor names, with its descriptor checked; 15503 "Unknown BLOB engine" for a
  // name that is not registered.
  std::unique_ptr<ThvBaseBlobEngine> Make(ThvBlockAccess& access, const ThvBlobDescriptor& descriptor) const;

 private:
  // Requires: lock_ is held.
  const ThvBlobEngineMaker* Find(const std::string& name) const;
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, ThvBlobEngineMaker>> makers_;
};

}  // namespace halvo
