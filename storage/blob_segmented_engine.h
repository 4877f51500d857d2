// The segmented BLOB engine ("hv1xDefault"): every BLOB is a tree of items of the table's BLOB heap
// (heap_engine.h), and its BLOB number is the heap reference of its root item. The engine's "Blob"
// header section (4 bytes) holds the heap's first map block; it is 0 in a new table.
//
// Root item, by its first byte (every root is at least 13 bytes, so that kinds 0, 3 and 4 change into
// each other by resizing the root in place and the BLOB number stays):
//   0  empty BLOB, 13 bytes
//   1  file BLOB: bytes 1.. a file name, a 0 byte, 0-padded to at least 12 characters
//   2  linked BLOB: bytes 1-8 a BLOB number of another table, bytes 9.. that table's name (0-padded)
//   3  short BLOB of 1 to 11 bytes: 13 bytes, data at 1-11, byte 12 the length
//   4  the whole BLOB: kind byte, then the data (length = item length - 1)
//   5  segment tree root: kind byte, then link entries (length = end offset of the last entry)
// Below a kind-5 root lie data segments (kind byte 4, then a run of BLOB bytes) and link segments
// (kind byte 5, then link entries). A link entry is 12 bytes: the child's heap reference (8, low word
// first) and the child's end offset (4): the absolute BLOB position just after its last byte. Entries
// are in position order; a data segment with end E and D data bytes holds positions E - D to E - 1.
// Appends keep every data segment at the same depth: the right edge grows level by level, and the
// root gains a level when it cannot hold its entries.
//
// A file BLOB names a file in the table's folder (a relative name is taken from there) and is read
// through the file interface; a name that leads outside the folder is refused (15440). A linked BLOB
// names a plain table name and is read through the linked BLOB reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "storage/blob_engine.h"
#include "storage/heap_engine.h"

namespace halvo {

namespace blobroot {
constexpr uint8_t kEmpty = 0;
constexpr uint8_t kFile = 1;
constexpr uint8_t kLinked = 2;
constexpr uint8_t kShort = 3;
constexpr uint8_t kWhole = 4;
constexpr uint8_t kTree = 5;
constexpr uint32_t kMinRootLength = 13;
constexpr uint32_t kMaxShort = 11;
constexpr uint32_t kShortLengthByte = 12;
constexpr uint32_t kLinkSize = 12;
}  // namespace blobroot

// What the check of one BLOB found.
struct ThvBlobCheckReport {
  uint8_t kind = 0;
  uint64_t length = 0;
  uint32_t data_segments = 0;  // below a kind-5 root
  std::vector<ThvHeapRef> items;  // the heap items of the BLOB: its root, link and data segments
  std::vector<std::string> problems;
};

class ThvSegmentedBlobEngine : public ThvBaseBlobEngine {
 public:
  static constexpr const char* kName = "hv1xDefault";

  // The descriptor must be a heap BLOB descriptor with a heap descriptor naming known heap engines.
  ThvSegmentedBlobEngine(ThvBlockAccess& access, const ThvBlobDescriptor* descriptor);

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
  void EndTransaction() override;

  // The kind byte of the BLOB's root.
  uint8_t Kind(ThvBaseTransaction* transaction, ThvBlobNumber number);
  // Walks the BLOB's whole tree: kinds, item lengths and end offsets. Damage is reported, not raised.
  ThvBlobCheckReport Check(ThvBaseTransaction* transaction, ThvBlobNumber number);

  ThvCachedHeapEngine& Heap() { return *heap_; }
  // The file system that file BLOBs are read through (by default the table file's own).
  void SetFileSystem(IFileSystem* file_system) { file_system_ = file_system; }

 private:
  struct TLink {
    ThvHeapRef ref;
    uint32_t end;
  };
  // A link item on the right edge of a tree, with its entries in memory.
  struct TEdge {
    ThvHeapRef ref;
    std::vector<TLink> links;
    size_t child = 0;  // the entry the edge continues through
  };
  class TTreeWalk;

  std::vector<uint8_t> Root(ThvBaseTransaction* transaction, ThvBlobNumber number);
  uint64_t LengthOf(ThvBaseTransaction* transaction, ThvBlobNumber number, const std::vector<uint8_t>& root);
  std::vector<TLink> Links(const uint8_t* item, uint32_t length, ThvHeapRef ref) const;
  std::vector<TLink> LinksOf(ThvBaseTransaction* transaction, ThvHeapRef ref, uint8_t* kind);
  void StoreLinks(ThvBaseTransaction& transaction, ThvHeapRef ref, const std::vector<TLink>& links);
  void SetRoot(ThvBaseTransaction& transaction, ThvBlobNumber number, uint8_t kind, const uint8_t* data,
               uint32_t length);

  // The tree below a kind-5 root.
  uint64_t ReadTree(ThvBaseTransaction* transaction, ThvBlobNumber number, const std::vector<TLink>& links,
                    uint64_t offset, uint64_t count, TStream& target);
  void OverwriteTree(ThvBaseTransaction& transaction, ThvBlobNumber number, const std::vector<TLink>& links,
                     uint32_t offset, uint32_t count, const uint8_t* bytes);
  void AppendToTree(ThvBaseTransaction& transaction, ThvBlobNumber number, const uint8_t* bytes, uint32_t count);
  // New data segments holding bytes, their link entries ending from start + their sizes.
  std::vector<TLink> NewDataSegments(ThvBaseTransaction& transaction, const uint8_t* bytes, uint32_t count,
                                     uint32_t start);
  // Groups links into new link segments, each as many entries as its block takes.
  std::vector<TLink> GroupLinks(ThvBaseTransaction& transaction, const std::vector<TLink>& links);
  // Makes the root a kind-5 root over links, adding levels until the root's block holds them.
  void SetTreeRoot(ThvBaseTransaction& transaction, ThvBlobNumber number, std::vector<TLink> links);
  // Cuts the subtree under links (starting at start) to end at length; returns the entries that remain.
  std::vector<TLink> TruncateLinks(ThvBaseTransaction& transaction, std::vector<TLink> links, uint32_t start,
                                   uint32_t length, int depth);
  void FreeLinks(ThvBaseTransaction& transaction, const std::vector<TLink>& links, int depth);

  std::string FilePath(const std::string& file_name) const;
  std::string FileNameOf(const std::vector<uint8_t>& root) const;
  ThvLinkedBlob LinkOf(const std::vector<uint8_t>& root) const;
  uint64_t FileLength(const std::string& file_name);
  uint64_t ReadFile(const std::string& file_name, uint64_t offset, uint64_t count, TStream& target);
  IhvLinkedBlobReader& LinkedReader() const;

  [[noreturn]] void Damaged(ThvBlobNumber number, const std::string& what) const;
  std::string TableName() const;

  ThvBlockAccess& access_;
  std::unique_ptr<ThvCachedHeapEngine> heap_;
  IFileSystem* file_system_;
};

// Raises 10068 unless name is a plain table name: a valid name without path separators or "..".
void CheckLinkedTableName(const std::string& name);

}  // namespace halvo
