// The simple BLOB engine ("hv1xSimple"). It is registered so that a table naming it is recognised,
// but its layout (BLOB header blocks "HVBH") is not known to this system: every operation, and the
// check of a descriptor that names it, is refused with 12289 rather than guessed at.
#pragma once

#include "storage/blob_engine.h"

namespace halvo {

class ThvSimpleBlobEngine : public ThvBaseBlobEngine {
 public:
  static constexpr const char* kName = "hv1xSimple";

  void CheckDescriptor(const ThvBlobDescriptor* descriptor) override;
  void Create(ThvBaseTransaction& transaction) override;
  ThvBlobNumber CreateBlob(ThvBaseTransaction& transaction) override;
  ThvBlobNumber CreateLinkedBlob(ThvBaseTransaction& transaction, const ThvLinkedBlob& link) override;
  ThvBlobNumber CreateFileBlob(ThvBaseTransaction& transaction, const std::string& file_name) override;
  void DeleteBlob(ThvBaseTransaction& transaction, ThvBlobNumber number) override;
  bool DropBlobIfEmpty(ThvBaseTransaction& transaction, ThvBlobNumber number) override;
  uint64_t GetLength(ThvBaseTransaction* transaction, ThvBlobNumber number) override;
  std::string GetFileName(ThvBaseTransaction* transaction, ThvBlobNumber number) override;
  ThvLinkedBlob GetLinkedBlob(ThvBaseTransaction* transaction, ThvBlobNumber number) override;
  uint64_t Read(ThvBaseTransaction* transaction, ThvBlobNumber number, uint64_t offset, uint64_t count,
                TStream& target) override;
  void Truncate(ThvBaseTransaction& transaction, ThvBlobNumber number, uint64_t length) override;
  void Write(ThvBaseTransaction& transaction, ThvBlobNumber number, uint64_t offset, uint64_t count,
             const void* bytes) override;
  void EndTransaction() override {}
};

}  // namespace halvo
