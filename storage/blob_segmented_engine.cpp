/*
 * Keeps each BLOB under a root heap item whose first byte tells its kind: data inside the root, a
 * tree of data segments, a file name, or a link to another table's BLOB. The root's heap reference
 * is the BLOB number, so the root must stay in place; a tree that outgrows it gains a level below
 * instead. Link entries carry cumulative end offsets, which guide every search by position. Reads
 * and overwrites go through TTreeWalk, appends follow the right edge of the tree, and Truncate
 * cuts from the right and may pull the data back into the root.
 */
#include "storage/blob_segmented_engine.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"
#include "storage/heap_header_handler.h"

namespace halvo {

namespace {

using namespace blobroot;

// Deeper trees cannot arise from 32-bit end offsets; a deeper walk is a damaged (cyclic) tree.
constexpr int kMaxDepth = 16;
// End offsets in link entries are 32 bits wide, which bounds the length of a BLOB.
constexpr uint64_t kMaxBlobLength = 0xFFFFFFFFu;
// Upper bound of the buffer that ReadFile allocates, whatever count the caller asks for.
constexpr uint32_t kFileChunk = 65536;

// For refusals that concern the request or its names; Damaged is the counterpart that also names
// the table and the BLOB.
[[noreturn]] void Refuse(int32_t code, const std::string& detail) {
  throw EhvBaseException(code, std::string(kOrgMessage) + " [" + detail + "]");
}

}  // namespace

// Runs both when a link is created and when it is read back from a root, so a stored name is
// tested again before the linked reader gets it.
void CheckLinkedTableName(const std::string& name) {
  // IsValidName already keeps out '/', '\\' and ':'.
  if (!IsValidName(name) || name.find("..") != std::string::npos)
    Refuse(hverr::kInvalidName, "linked BLOB table \"" + name + "\" is not a plain table name");
}

ThvSegmentedBlobEngine::ThvSegmentedBlobEngine(ThvBlockAccess& access, const ThvBlobDescriptor* descriptor)
    : access_(access), file_system_(access.File().FileSystem()) {
  // Must come first: the next statement dereferences descriptor and its heap, which this check
  // proves to be present.
  CheckDescriptor(descriptor);
  heap_ = ThvCachedHeapEngine::Create(&*descriptor->heap, access,
                                      std::make_unique<ThvSegmentedBlobHeapHeaderHandler>());
}

// The order of the tests matters, since each one dereferences what the one before it has
// established.
void ThvSegmentedBlobEngine::CheckDescriptor(const ThvBlobDescriptor* descriptor) {
  if (!descriptor) throw EhvDataDictionaryException(hverr::kInvalidDescriptor, "ThvHeapBlobDescriptor is required");
  if (descriptor->class_name != "ThvHeapBlobDescriptor")
    throw EhvDataDictionaryException(hverr::kInvalidDescriptor,
                                     "Blob descriptor must be a ThvHeapBlobDescriptor is required");
  if (!descriptor->heap) throw EhvDataDictionaryException(hverr::kInvalidDescriptor, "A HeapDescriptor is required");
  if (!descriptor->heap->block_heap_engine)
    throw EhvDataDictionaryException(hverr::kInvalidDescriptor, "A block heap descriptor is required");
}

void ThvSegmentedBlobEngine::Create(ThvBaseTransaction& transaction) {
  auto header = access_.Header(&transaction, true);
  uint32_t at = header->Section("Blob", 4, false, true);
  PutU32(header->MutableData() + at, 0);
}

void ThvSegmentedBlobEngine::EndTransaction() { heap_->EndTransaction(); }

// ---- roots

std::string ThvSegmentedBlobEngine::TableName() const { return access_.File().FullName(); }

// Throws in every case. Callers rely on this and go on without a return, as if the condition they
// tested could not occur.
void ThvSegmentedBlobEngine::Damaged(ThvBlobNumber number, const std::string& what) const {
  throw EhvBaseException(hverr::kGeneralBlob, Format("%s [%s, (%llu): %s]", kOrgMessage, TableName().c_str(),
                                                     static_cast<unsigned long long>(number), what.c_str()));
}

// Returns a copy, so no heap item is held while the caller resizes or rewrites the root. The
// minimum length lets callers read the kind, the short length byte and the 8-byte link number
// without further size tests.
std::vector<uint8_t> ThvSegmentedBlobEngine::Root(ThvBaseTransaction* transaction, ThvBlobNumber number) {
  if (HeapRefSlot(number) == 0)
    Refuse(hverr::kInvalidSegment, Format("BLOB number %llu", static_cast<unsigned long long>(number)));
  ThvHeapItem item = heap_->Read(transaction, number);
  std::vector<uint8_t> root(item.Data(), item.Data() + item.Length());
  if (root.size() < kMinRootLength) Damaged(number, Format("root of %zu bytes", root.size()));
  return root;
}

uint8_t ThvSegmentedBlobEngine::Kind(ThvBaseTransaction* transaction, ThvBlobNumber number) {
  return Root(transaction, number)[0];
}

std::vector<ThvSegmentedBlobEngine::TLink> ThvSegmentedBlobEngine::Links(const uint8_t* item, uint32_t length,
                                                                         ThvHeapRef ref) const {
  // Demands at least one whole entry, so callers may use front() and back() on the result. Testing
  // the lower bound first also keeps length - 1 from wrapping for an empty item.
  if (length < 1 + kLinkSize || (length - 1) % kLinkSize != 0)
    Damaged(ref, Format("link item of %u bytes", length));
  std::vector<TLink> links((length - 1) / kLinkSize);
  for (size_t i = 0; i < links.size(); ++i) {
    const uint8_t* entry = item + 1 + i * kLinkSize;
    links[i] = {GetU64(entry), GetU32(entry + 8)};
    // Entry i covers the positions from the end of entry i - 1 up to its own end: ends 100, 250
    // and 300 mean segments of 100, 150 and 50 bytes. Strictly rising ends are what make the
    // binary searches by position valid.
    if (i > 0 && links[i].end <= links[i - 1].end) Damaged(ref, "end offsets out of order");
  }
  return links;
}

std::vector<ThvSegmentedBlobEngine::TLink> ThvSegmentedBlobEngine::LinksOf(ThvBaseTransaction* transaction,
                                                                           ThvHeapRef ref, uint8_t* kind) {
  ThvHeapItem item = heap_->Read(transaction, ref);
  if (item.Length() < 1) Damaged(ref, "empty segment");
  *kind = item.Data()[0];
  // A segment that is not a link item gives an empty list, so the caller has to look at kind
  // before touching the entries.
  if (*kind != kTree) return {};
  return Links(item.Data(), item.Length(), ref);
}

void ThvSegmentedBlobEngine::StoreLinks(ThvBaseTransaction& transaction, ThvHeapRef ref,
                                        const std::vector<TLink>& links) {
  ThvHeapItem item = heap_->Write(transaction, ref);
  // The item is not resized here. Callers must already have given it exactly the size of the
  // entries, and a mismatch is raised before a byte is changed.
  if (item.Length() != 1 + kLinkSize * links.size()) throw EhvBaseException(hverr::kInternal, "link item size");
  uint8_t* data = item.MutableData();
  data[0] = kTree;
  for (size_t i = 0; i < links.size(); ++i) {
    PutU64(data + 1 + i * kLinkSize, links[i].ref);
    PutU32(data + 9 + i * kLinkSize, links[i].end);
  }
}

// Resizes the root to 1 + length bytes (at least 13) and writes kind and data; the rest is zeroed.
void ThvSegmentedBlobEngine::SetRoot(ThvBaseTransaction& transaction, ThvBlobNumber number, uint8_t kind,
                                     const uint8_t* data, uint32_t length) {
  // A length of 5 gives the minimum of 13 bytes, a length of 20 gives 21.
  uint32_t size = std::max<uint32_t>(kMinRootLength, 1 + length);
  if (!heap_->Resize(transaction, number, size)) Refuse(hverr::kGeneralBlob, "root cannot be resized");
  ThvHeapItem item = heap_->Write(transaction, number);
  uint8_t* root = item.MutableData();
  // Clears what the old root left behind before the copy, so data must not point into the root
  // item itself. For a short BLOB the length byte is zero after this, and the caller sets it.
  std::memset(root, 0, size);
  root[0] = kind;
  // An empty vector may hand over a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (length) std::memcpy(root + 1, data, length);
}

// Works from the copied root, so for data kept in the root no second heap read is needed. A short
// root is padded and needs its length byte, a whole root is as long as its item less the kind
// byte, and a tree ends where its last entry ends. File and linked BLOBs store no length and are
// asked each time.
uint64_t ThvSegmentedBlobEngine::LengthOf(ThvBaseTransaction* transaction, ThvBlobNumber number,
                                          const std::vector<uint8_t>& root) {
  switch (root[0]) {
    case kEmpty: return 0;
    case kFile: return FileLength(FileNameOf(root));
    case kLinked: return LinkedReader().LinkedBlobLength(transaction, LinkOf(root));
    case kShort:
      if (root[kShortLengthByte] > kMaxShort) Damaged(number, "short BLOB length above 11");
      return root[kShortLengthByte];
    case kWhole: return root.size() - 1;
    case kTree: return Links(root.data(), static_cast<uint32_t>(root.size()), number).back().end;
    default: Damaged(number, Format("unknown root kind %u", root[0]));
  }
}

uint64_t ThvSegmentedBlobEngine::GetLength(ThvBaseTransaction* transaction, ThvBlobNumber number) {
  return LengthOf(transaction, number, Root(transaction, number));
}

// ---- creating and deleting

ThvBlobNumber ThvSegmentedBlobEngine::CreateBlob(ThvBaseTransaction& transaction) {
  // A root of zeros is an empty BLOB; it already has the minimum length, so a short value can
  // later be stored without growing it.
  uint8_t root[kMinRootLength] = {};
  return heap_->Allocate(transaction, root, sizeof root);
}

ThvBlobNumber ThvSegmentedBlobEngine::CreateFileBlob(ThvBaseTransaction& transaction, const std::string& file_name) {
  // Called only for its checks. The root stores the name as given, and the path is worked out
  // again at every use.
  FilePath(file_name);
  // The name, its 0 byte and padding to at least 12 characters.
  std::vector<uint8_t> root(1 + std::max<size_t>(file_name.size() + 1, kMinRootLength - 1), 0);
  if (root.size() > heap_->MaxItemLength()) Refuse(hverr::kFileBlobOpen, "file name too long");
  // A name of 5 characters needs 6 bytes with its 0 byte and is padded to 12, making a root of 13;
  // a name of 20 characters makes a root of 22.
  root[0] = kFile;
  std::memcpy(root.data() + 1, file_name.data(), file_name.size());
  return heap_->Allocate(transaction, root.data(), static_cast<uint32_t>(root.size()));
}

ThvBlobNumber ThvSegmentedBlobEngine::CreateLinkedBlob(ThvBaseTransaction& transaction, const ThvLinkedBlob& link) {
  CheckLinkedTableName(link.table_name);
  // The table name has no 0 byte of its own: a 6-character name fills a root of 15 bytes to the
  // end, while a 2-character one is padded from 11 to 13. LinkOf accepts both forms.
  std::vector<uint8_t> root(std::max<size_t>(9 + link.table_name.size(), kMinRootLength), 0);
  root[0] = kLinked;
  PutU64(root.data() + 1, link.number);
  std::memcpy(root.data() + 9, link.table_name.data(), link.table_name.size());
  return heap_->Allocate(transaction, root.data(), static_cast<uint32_t>(root.size()));
}

void ThvSegmentedBlobEngine::FreeLinks(ThvBaseTransaction& transaction, const std::vector<TLink>& links, int depth) {
  // The root's own entries are depth 1. The bound stops the recursion when damage makes a link
  // item reach itself.
  if (depth > kMaxDepth) Damaged(links.front().ref, "tree too deep");
  for (const TLink& link : links) {
    uint8_t kind = 0;
    // The entries below are copied out first, so the children can be freed before the item that
    // refers to them. Deleting the item first would lose the way to them.
    std::vector<TLink> below = LinksOf(&transaction, link.ref, &kind);
    if (kind == kTree) FreeLinks(transaction, below, depth + 1);
    else if (kind != kWhole) Damaged(link.ref, Format("segment of kind %u", kind));
    heap_->Delete(transaction, link.ref);
  }
}

// Frees the tree before the root, which holds the only references to it. For a file or linked BLOB
// just the root goes; the file or the other table's BLOB is not touched.
void ThvSegmentedBlobEngine::DeleteBlob(ThvBaseTransaction& transaction, ThvBlobNumber number) {
  std::vector<uint8_t> root = Root(&transaction, number);
  if (root[0] > kTree) Damaged(number, Format("unknown root kind %u", root[0]));
  if (root[0] == kTree) FreeLinks(transaction, Links(root.data(), static_cast<uint32_t>(root.size()), number), 1);
  heap_->Delete(transaction, number);
}

bool ThvSegmentedBlobEngine::DropBlobIfEmpty(ThvBaseTransaction& transaction, ThvBlobNumber number) {
  // Goes by the kind alone. Truncate to 0 restores kEmpty, so a BLOB emptied that way qualifies,
  // but a file BLOB whose file has no bytes does not.
  if (Root(&transaction, number)[0] != kEmpty) return false;
  heap_->Delete(transaction, number);
  return true;
}

// ---- file and linked BLOBs

std::string ThvSegmentedBlobEngine::FilePath(const std::string& file_name) const {
  // The table's folder is the base of every file BLOB, and without a file system there is none.
  if (!file_system_) Refuse(hverr::kFileBlobOpen, "a table in memory has no folder for file BLOBs");
  if (file_name.empty() || file_name.find('\0') != std::string::npos)
    Refuse(hverr::kFileBlobOpen, "no valid file name");
  std::string folder = FolderOf(TableName());
  if (folder.empty()) folder = ".";
  std::string path = file_name[0] == '/' ? file_name : JoinPath(folder, file_name);
  // Both the file and the folder are resolved before they are compared, so the test looks at where
  // the path leads and not at how it is spelled. An absolute name is accepted if it ends up inside
  // the folder.
  std::string real = file_system_->RealPath(path);
  std::string real_folder = file_system_->RealPath(folder);
  if (real == real_folder || !IsPathInside(real, real_folder))
    Refuse(hverr::kFileBlobOpen, "\"" + file_name + "\" lies outside the table's folder " + real_folder);
  // Returns the resolved path, so the file opened is the one the comparison was made on.
  return real;
}

std::string ThvSegmentedBlobEngine::FileNameOf(const std::vector<uint8_t>& root) const {
  const char* name = reinterpret_cast<const char*>(root.data() + 1);
  // The name ends at its 0 byte or, failing that, at the end of the root, so a missing terminator
  // cannot lead the read past the item.
  return std::string(name, strnlen(name, root.size() - 1));
}

ThvLinkedBlob ThvSegmentedBlobEngine::LinkOf(const std::vector<uint8_t>& root) const {
  ThvLinkedBlob link;
  link.number = GetU64(root.data() + 1);
  const char* name = reinterpret_cast<const char*>(root.data() + 9);
  // A root is at least 13 bytes long, so the subtraction cannot wrap and the name field starts
  // inside the root.
  link.table_name.assign(name, strnlen(name, root.size() - 9));
  CheckLinkedTableName(link.table_name);
  return link;
}

std::string ThvSegmentedBlobEngine::GetFileName(ThvBaseTransaction* transaction, ThvBlobNumber number) {
  std::vector<uint8_t> root = Root(transaction, number);
  // Another kind of BLOB answers with an empty name instead of an error.
  return root[0] == kFile ? FileNameOf(root) : "";
}

ThvLinkedBlob ThvSegmentedBlobEngine::GetLinkedBlob(ThvBaseTransaction* transaction, ThvBlobNumber number) {
  std::vector<uint8_t> root = Root(transaction, number);
  return root[0] == kLinked ? LinkOf(root) : ThvLinkedBlob{};
}

IhvLinkedBlobReader& ThvSegmentedBlobEngine::LinkedReader() const {
  // The reader is set from outside after construction, so every use has to pass this test.
  if (!linked_reader_) Refuse(hverr::kNotSupported, "no table layer reads linked BLOBs");
  return *linked_reader_;
}

namespace {

// Turns a file error into an engine error that carries the system's text and code, so callers need
// to handle only one family of exceptions.
std::unique_ptr<IFile> OpenBlobFile(IFileSystem& fs, const std::string& path) {
  try {
    return fs.Open(path, {TFileAccess::faRead, TFileShare::fsDenyNone, false, false});
  } catch (const EFileError& e) {
    throw EhvBaseException(hverr::kFileBlobOpen,
                           std::string(kOrgMessage) + " [" + path + ", " + e.SystemText() + "]" +
                               NamedValue("OSError", std::to_string(e.ErrorCode())));
  }
}

[[noreturn]] void RaiseBlobFileRead(const std::string& path, const EFileError& e) {
  throw EhvBaseException(hverr::kFileBlobRead, std::string(kOrgMessage) + " [" + path + ", " + e.SystemText() + "]" +
                                                   NamedValue("OSError", std::to_string(e.ErrorCode())));
}

}  // namespace

// The file is opened anew for each question, so the answer follows the file's present size and can
// differ between two calls.
uint64_t ThvSegmentedBlobEngine::FileLength(const std::string& file_name) {
  std::string path = FilePath(file_name);
  std::unique_ptr<IFile> file = OpenBlobFile(*file_system_, path);
  try {
    return static_cast<uint64_t>(file->Size());
  } catch (const EFileError& e) {
    RaiseBlobFileRead(path, e);
  }
}

uint64_t ThvSegmentedBlobEngine::ReadFile(const std::string& file_name, uint64_t offset, uint64_t count,
                                          TStream& target) {
  std::string path = FilePath(file_name);
  std::unique_ptr<IFile> file = OpenBlobFile(*file_system_, path);
  // Sized for the smaller of the request and one chunk. A count of 0 makes an empty buffer, and
  // the loop below is then not entered.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(count, kFileChunk)));
  uint64_t done = 0;
  while (done < count) {
    int64_t got = 0;
    try {
      // A count of 150000 is read as 65536, 65536 and 18928 bytes if each read is filled; a
      // shorter read just makes the loop go round again from where it stopped.
      got = file->ReadAt(static_cast<int64_t>(offset + done), buffer.data(),
                         static_cast<int64_t>(std::min<uint64_t>(count - done, buffer.size())));
    } catch (const EFileError& e) {
      RaiseBlobFileRead(path, e);
    }
    // The end of the file ends the copy without an error, and the caller learns of it from the
    // smaller count returned.
    if (got <= 0) break;
    target.WriteBuffer(buffer.data(), got);
    done += static_cast<uint64_t>(got);
  }
  return done;
}

// ---- reading and overwriting a tree

// Visits the data segments that hold BLOB positions [from, to) under a link item's entries, checking
// kinds, item lengths and end offsets on the way.
class ThvSegmentedBlobEngine::TTreeWalk {
 public:
  // Gets the segment, the first data byte to use (from 0), the count and the BLOB position of that byte.
  using TVisit = std::function<void(ThvHeapItem& segment, uint32_t at, uint32_t count, uint32_t position)>;

  TTreeWalk(ThvSegmentedBlobEngine& engine, ThvBaseTransaction* transaction, ThvBlobNumber number, TVisit visit)
      : engine_(engine), transaction_(transaction), number_(number), visit_(std::move(visit)) {}

  // The link segments descended into so far.
  const std::vector<ThvHeapRef>& LinkItems() const { return link_items_; }

  // Here start is the BLOB position at which the first entry begins, and [from, to) must lie
  // within the entries. With ends 100, 250 and 300 and the range 120 to 260, the second segment is
  // visited at byte 20 for 130 bytes, then the third at byte 0 for 10. Segments outside the range
  // are neither read nor checked.
  void Walk(const std::vector<TLink>& links, uint32_t start, uint32_t from, uint32_t to, int depth) {
    if (depth > kMaxDepth) engine_.Damaged(number_, "tree too deep");
    // Links compares entries only with one another, so the first end is held against start here;
    // otherwise the length computed from it could wrap.
    if (links.front().end <= start) engine_.Damaged(number_, "end offsets out of order");
    auto first = std::upper_bound(links.begin(), links.end(), from,
                                  [](uint32_t position, const TLink& link) { return position < link.end; });
    size_t i = static_cast<size_t>(first - links.begin());
    // An entry's lower bound is not stored, so it is taken from the entry before it or, for the
    // first one, from the parent.
    uint32_t child_start = i == 0 ? start : links[i - 1].end;
    for (; i < links.size() && from < to; ++i) {
      const TLink& link = links[i];
      ThvHeapItem child = engine_.heap_->Read(transaction_, link.ref);
      if (child.Length() < 1) engine_.Damaged(number_, "empty segment");
      uint32_t stop = std::min(to, link.end);
      if (child.Data()[0] == kWhole) {
        // The item's size and the distance between two end offsets tell the same length; they must
        // agree before the visitor uses positions inside the segment.
        if (child.Length() - 1 != link.end - child_start)
          engine_.Damaged(number_, Format("data segment of %u bytes ends at %u after %u", child.Length() - 1,
                                          link.end, child_start));
        visit_(child, from - child_start, stop - from, from);
      } else if (child.Data()[0] == kTree) {
        std::vector<TLink> below = engine_.Links(child.Data(), child.Length(), link.ref);
        // The entries are copied by now. Letting the item go before descending keeps a deep walk
        // from holding one item per level.
        child.Release();
        link_items_.push_back(link.ref);
        // Checked before the descent, since a subtree that ended early would leave part of the
        // range unvisited without notice.
        if (below.back().end != link.end) engine_.Damaged(number_, "link segment ends elsewhere than its entry");
        Walk(below, child_start, from, stop, depth + 1);
      } else {
        engine_.Damaged(number_, Format("segment of kind %u", child.Data()[0]));
      }
      from = stop;
      child_start = link.end;
    }
  }

 private:
  ThvSegmentedBlobEngine& engine_;
  ThvBaseTransaction* transaction_;
  ThvBlobNumber number_;
  TVisit visit_;
  std::vector<ThvHeapRef> link_items_;
};

uint64_t ThvSegmentedBlobEngine::ReadTree(ThvBaseTransaction* transaction, ThvBlobNumber number,
                                          const std::vector<TLink>& links, uint64_t offset, uint64_t count,
                                          TStream& target) {
  uint32_t length = links.back().end;
  if (offset >= length) return 0;
  // The count is first cut to what is left, so even a huge count cannot overflow the sum.
  uint32_t to = static_cast<uint32_t>(offset + std::min<uint64_t>(count, length - offset));
  // The data of a segment starts after its kind byte, hence the 1 added to each position.
  TTreeWalk walk(*this, transaction, number, [&](ThvHeapItem& segment, uint32_t at, uint32_t n, uint32_t) {
    target.WriteBuffer(segment.Data() + 1 + at, n);
  });
  walk.Walk(links, 0, static_cast<uint32_t>(offset), to, 1);
  return to - offset;
}

uint64_t ThvSegmentedBlobEngine::Read(ThvBaseTransaction* transaction, ThvBlobNumber number, uint64_t offset,
                                      uint64_t count, TStream& target) {
  std::vector<uint8_t> root = Root(transaction, number);
  // File, linked and tree BLOBs have their bytes elsewhere. The remaining kinds fall through to
  // the copy from the root, where LengthOf raises the error for an unknown kind.
  switch (root[0]) {
    case kFile: return ReadFile(FileNameOf(root), offset, count, target);
    case kLinked: return LinkedReader().ReadLinkedBlob(transaction, LinkOf(root), offset, count, target);
    case kTree:
      return ReadTree(transaction, number, Links(root.data(), static_cast<uint32_t>(root.size()), number), offset,
                      count, target);
    default: break;
  }
  uint64_t length = LengthOf(transaction, number, root);
  // An empty BLOB has length 0 and so returns here for every offset, before the subtraction below
  // could wrap.
  if (offset >= length) return 0;
  uint64_t n = std::min(count, length - offset);
  target.WriteBuffer(root.data() + 1 + offset, static_cast<int64_t>(n));
  return n;
}

void ThvSegmentedBlobEngine::OverwriteTree(ThvBaseTransaction& transaction, ThvBlobNumber number,
                                           const std::vector<TLink>& links, uint32_t offset, uint32_t count,
                                           const uint8_t* bytes) {
  // The range must lie inside the present length, since this changes bytes only and leaves sizes
  // and end offsets as they are.
  TTreeWalk walk(*this, &transaction, number,
                 [&](ThvHeapItem& segment, uint32_t at, uint32_t n, uint32_t position) {
                   ThvHeapRef ref = segment.Ref();
                   // The walk's read item is given up before the same item is requested for
                   // writing. Walk does not use it again after the visit.
                   segment.Release();
                   ThvHeapItem item = heap_->Write(transaction, ref);
                   // The BLOB position less the starting offset is the index into the source: for
                   // a write at 120, a segment entered at 250 takes its bytes from index 130.
                   std::memcpy(item.MutableData() + 1 + at, bytes + (position - offset), n);
                 });
  walk.Walk(links, 0, offset, offset + count, 1);
}

// ---- growing a tree

std::vector<ThvSegmentedBlobEngine::TLink> ThvSegmentedBlobEngine::NewDataSegments(ThvBaseTransaction& transaction,
                                                                                   const uint8_t* bytes,
                                                                                   uint32_t count, uint32_t start) {
  std::vector<TLink> links;
  while (count > 0) {
    // Widened to 64 bits because a count near the 32-bit limit would wrap when the kind byte is
    // added.
    uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count} + 1, heap_->MaxItemLength()));
    uint32_t length = 0;
    // The heap may give less than wanted, and the loop then continues with the rest in another
    // segment. The minimum of 2 bytes, kind and one data byte, makes each round use up some input.
    ThvHeapRef ref = heap_->AllocatePartial(transaction, 1, 1, 2, wanted, &length);
    uint32_t n = length - 1;
    ThvHeapItem item = heap_->Write(transaction, ref);
    item.MutableData()[0] = kWhole;
    std::memcpy(item.MutableData() + 1, bytes, n);
    bytes += n;
    count -= n;
    // Ends are positions in the whole BLOB: starting at 1000, segments holding 400 and 300 bytes
    // get ends 1400 and 1700.
    start += n;
    links.push_back({ref, start});
  }
  return links;
}

std::vector<ThvSegmentedBlobEngine::TLink> ThvSegmentedBlobEngine::GroupLinks(ThvBaseTransaction& transaction,
                                                                              const std::vector<TLink>& links) {
  // The largest item made of whole entries. With 12-byte entries and an item limit of 100 bytes, 8
  // entries fit and the item takes 97 bytes.
  const uint32_t most = 1 + kLinkSize * ((heap_->MaxItemLength() - 1) / kLinkSize);
  std::vector<TLink> groups;
  for (size_t i = 0; i < links.size();) {
    uint64_t remaining = links.size() - i;
    uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(1 + kLinkSize * remaining, most));
    // At least two entries a group while two remain, so every round of grouping at least halves them.
    uint32_t minimum = std::min<uint32_t>(wanted, 1 + 2 * kLinkSize);
    uint32_t length = 0;
    ThvHeapRef ref = heap_->AllocatePartial(transaction, 1, kLinkSize, minimum, wanted, &length);
    size_t n = (length - 1) / kLinkSize;
    std::vector<TLink> group(links.begin() + static_cast<std::ptrdiff_t>(i),
                             links.begin() + static_cast<std::ptrdiff_t>(i + n));
    StoreLinks(transaction, ref, group);
    i += n;
    // A group ends where its last entry ends, which is the equality that Walk and AppendToTree
    // check later.
    groups.push_back({ref, group.back().end});
  }
  return groups;
}

// Puts the entries into the root, adding levels below it as long as they do not fit. If 10 entries
// are too many and are grouped as 4, 4 and 2, the root is tried again with 3. The list must not be
// empty.
void ThvSegmentedBlobEngine::SetTreeRoot(ThvBaseTransaction& transaction, ThvBlobNumber number,
                                         std::vector<TLink> links) {
  for (;;) {
    uint64_t size = 1 + kLinkSize * links.size();
    if (size <= heap_->MaxItemLength() && heap_->Resize(transaction, number, static_cast<uint32_t>(size))) break;
    links = GroupLinks(transaction, links);
  }
  // The successful Resize has just given the root the exact size that StoreLinks demands.
  StoreLinks(transaction, number, links);
}

void ThvSegmentedBlobEngine::AppendToTree(ThvBaseTransaction& transaction, ThvBlobNumber number,
                                          const uint8_t* bytes, uint32_t count) {
  // The right edge, from the root down to the link item over the last data segment.
  std::vector<TEdge> edge;
  {
    std::vector<uint8_t> root = Root(&transaction, number);
    edge.push_back({number, Links(root.data(), static_cast<uint32_t>(root.size()), number), 0});
  }
  ThvHeapRef last = 0;
  for (;;) {
    TEdge& e = edge.back();
    // Remembers which entry leads down the edge. The index stays right when new entries are put
    // behind it on the way back up.
    e.child = e.links.size() - 1;
    if (edge.size() > kMaxDepth) Damaged(number, "tree too deep");
    uint8_t kind = 0;
    std::vector<TLink> below = LinksOf(&transaction, e.links.back().ref, &kind);
    if (kind == kWhole) {
      last = e.links.back().ref;
      break;
    }
    if (kind != kTree) Damaged(number, Format("segment of kind %u", kind));
    // New end offsets are built on the old ones, so a disagreement between levels has to be found
    // before anything is changed.
    if (below.back().end != e.links.back().end) Damaged(number, "link segment ends elsewhere than its entry");
    // May move the elements of edge, so the reference e must not be used after this line.
    edge.push_back({e.links.back().ref, std::move(below), 0});
  }

  // The last data segment grows as far as its block allows (minimum = its length: it never moves).
  uint32_t& end = edge.back().links.back().end;
  uint32_t current = heap_->Read(&transaction, last).Length();
  if (current < heap_->MaxItemLength()) {
    uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{current} + count, heap_->MaxItemLength()));
    uint32_t length = current;
    heap_->Grow(transaction, last, current, 1, current, wanted, &length);
    uint32_t grown = length - current;
    if (grown > 0) {
      ThvHeapItem item = heap_->Write(transaction, last);
      // The old length counts the kind byte, so it is also the index of the first new byte.
      std::memcpy(item.MutableData() + current, bytes, grown);
      bytes += grown;
      count -= grown;
      end += grown;
    }
  }
  // May come back empty when the last segment took everything; the loop below must still run,
  // since the ends up the edge have changed.
  std::vector<TLink> pending = NewDataSegments(transaction, bytes, count, end);

  // Level by level up the edge: each link item takes what it can of the new entries; the others are
  // grouped into new link segments whose entries go one level up. The root never moves.
  const uint32_t most = 1 + kLinkSize * ((heap_->MaxItemLength() - 1) / kLinkSize);
  for (size_t level = edge.size(); level-- > 0;) {
    TEdge& e = edge[level];
    // The level below is finished at this point, so its last end is final, including any entries
    // it has just taken. Going upwards is what makes this work.
    if (level + 1 < edge.size()) e.links[e.child].end = edge[level + 1].links.back().end;
    if (level == 0) {
      e.links.insert(e.links.end(), pending.begin(), pending.end());
      // The root takes everything still pending, and SetTreeRoot adds a level when that is too
      // much for it.
      SetTreeRoot(transaction, number, std::move(e.links));
      return;
    }
    if (!pending.empty()) {
      uint32_t current_size = static_cast<uint32_t>(1 + kLinkSize * e.links.size());
      uint32_t wanted =
          static_cast<uint32_t>(std::min<uint64_t>(current_size + uint64_t{kLinkSize} * pending.size(), most));
      uint32_t length = current_size;
      if (wanted > current_size) {
        // A link item that its block cannot grow moves to a block with room (its parent takes the new
        // reference), so the right edge fills its items instead of adding a level for every few entries.
        ThvHeapRef grown =
            heap_->Grow(transaction, e.ref, current_size, kLinkSize, current_size + kLinkSize, wanted, &length);
        if (grown == 0) {
          // The item keeps its old size, so no entry counts as taken and all of them go to a new
          // group.
          length = current_size;
        } else if (grown != e.ref) {
          e.ref = grown;
          // Changes only the parent's copy in memory; the parent is stored when the loop reaches
          // it.
          edge[level - 1].links[edge[level - 1].child].ref = grown;
        }
      }
      // With 12-byte entries, an item grown from 61 to 97 bytes takes 3. They are taken from the
      // front of pending, which keeps the ends rising.
      size_t taken = (length - current_size) / kLinkSize;
      e.links.insert(e.links.end(), pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    // Needed even when no entry was added, because the end of the entry leading down has changed.
    StoreLinks(transaction, e.ref, e.links);
    if (!pending.empty()) pending = GroupLinks(transaction, pending);
  }
}

void ThvSegmentedBlobEngine::Write(ThvBaseTransaction& transaction, ThvBlobNumber number, uint64_t offset,
                                   uint64_t count, const void* source) {
  std::vector<uint8_t> root = Root(&transaction, number);
  uint8_t kind = root[0];
  if (kind == kFile || kind == kLinked) throw EhvBaseException(hverr::kReadOnlyField);
  if (kind > kTree) Damaged(number, Format("unknown root kind %u", kind));
  uint64_t length = LengthOf(&transaction, number, root);
  // A write may start at the very end, which appends, but not beyond it, so a BLOB has no gaps.
  if (offset > length)
    throw EhvBaseException(
        hverr::kBlobOffset,
        Format("Offset value is greater than the length of the BLOB [%s, (%llu), offset %llu, length %llu]",
               TableName().c_str(), static_cast<unsigned long long>(number), static_cast<unsigned long long>(offset),
               static_cast<unsigned long long>(length)));
  if (count == 0) return;
  // Written as a subtraction because offset + count could overflow; offset is at most the length
  // here and so within the limit.
  if (count > kMaxBlobLength - offset)
    Refuse(hverr::kBlobSizeExceeded, Format("%llu bytes", static_cast<unsigned long long>(offset + count)));
  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  uint64_t new_length = std::max(offset + count, length);

  if (kind == kTree) {
    // The part that lies on existing bytes. For length 1000, offset 900 and count 300 it is 100:
    // those bytes are overwritten in place and the other 200 are appended.
    uint64_t overlap = std::min(offset + count, length) - offset;
    if (overlap > 0)
      OverwriteTree(transaction, number, Links(root.data(), static_cast<uint32_t>(root.size()), number),
                    static_cast<uint32_t>(offset), static_cast<uint32_t>(overlap), bytes);
    if (new_length > length)
      AppendToTree(transaction, number, bytes + overlap, static_cast<uint32_t>(new_length - length));
    return;
  }

  // Kinds 0, 3 and 4: the data lies in the root.
  if (new_length <= kMaxShort) {
    // Only empty and short roots get here, since a whole root has at least 12 data bytes. The
    // value is rebuilt in memory because SetRoot clears the item.
    std::vector<uint8_t> data(root.begin() + 1, root.begin() + 1 + static_cast<std::ptrdiff_t>(length));
    data.resize(new_length);
    std::memcpy(data.data() + offset, bytes, count);
    SetRoot(transaction, number, kShort, data.data(), static_cast<uint32_t>(new_length));
    ThvHeapItem item = heap_->Write(transaction, number);
    // Set after SetRoot, which has zeroed this byte; without it the BLOB would read as having
    // length 0.
    item.MutableData()[kShortLengthByte] = static_cast<uint8_t>(new_length);
    return;
  }
  uint64_t needed = new_length + 1;
  // An overwrite inside a whole root needs no new size. Otherwise the block's free space plus the
  // root's present size must cover the new size before Resize is tried.
  bool fits = new_length == length ||
              (needed <= heap_->MaxItemLength() &&
               heap_->BlockFreeSpace(&transaction, number) + root.size() >= needed &&
               heap_->Resize(transaction, number, static_cast<uint32_t>(needed)));
  if (fits) {
    ThvHeapItem item = heap_->Write(transaction, number);
    item.MutableData()[0] = kWhole;
    // Bytes before offset are kept from the old root. When a short root becomes a whole one, its
    // padding and length byte lie behind the old data, and the new bytes cover them: 20 bytes
    // added to a value of 5 fill positions 6 to 25.
    std::memcpy(item.MutableData() + 1 + offset, bytes, count);
    return;
  }
  // Reached only when the BLOB grows, so the new bytes run to its end and nothing of the old data
  // behind them is lost. The copied root still supplies the part before offset.
  std::vector<uint8_t> data(root.begin() + 1, root.begin() + 1 + static_cast<std::ptrdiff_t>(offset));
  data.insert(data.end(), bytes, bytes + count);
  SetTreeRoot(transaction, number, NewDataSegments(transaction, data.data(), static_cast<uint32_t>(data.size()), 0));
}

// ---- truncating

std::vector<ThvSegmentedBlobEngine::TLink> ThvSegmentedBlobEngine::TruncateLinks(ThvBaseTransaction& transaction,
                                                                                 std::vector<TLink> links,
                                                                                 uint32_t start, uint32_t length,
                                                                                 int depth) {
  if (depth > kMaxDepth) Damaged(links.front().ref, "tree too deep");
  // Finds the entry in which the new end falls. With ends 100, 250 and 300 and a new length of 120
  // this is the second: the third is freed, and the second is cut to 20 data bytes and gets end
  // 120.
  auto cut = std::upper_bound(links.begin(), links.end(), length,
                              [](uint32_t position, const TLink& link) { return position < link.end; });
  size_t i = static_cast<size_t>(cut - links.begin());
  if (i == links.size()) return links;
  uint32_t child_start = i == 0 ? start : links[i - 1].end;
  // When the cut falls exactly on a boundary, nothing of entry i remains and it is freed too:
  // length 100 keeps just the first entry. Cutting to 0 leaves an empty list.
  size_t keep = child_start < length ? i + 1 : i;
  std::vector<TLink> beyond(links.begin() + static_cast<std::ptrdiff_t>(keep), links.end());
  FreeLinks(transaction, beyond, depth + 1);
  links.resize(keep);
  if (keep == i) return links;

  TLink& link = links[i];
  uint8_t kind = 0;
  std::vector<TLink> below = LinksOf(&transaction, link.ref, &kind);
  if (kind == kWhole) {
    heap_->Resize(transaction, link.ref, 1 + (length - child_start));
  } else if (kind == kTree) {
    // The cut lies strictly inside this child, so at least one entry is left below and the link
    // item does not become empty.
    below = TruncateLinks(transaction, std::move(below), child_start, length, depth + 1);
    // StoreLinks accepts only an item of the exact size, so the shrinking comes first.
    heap_->Resize(transaction, link.ref, static_cast<uint32_t>(1 + kLinkSize * below.size()));
    StoreLinks(transaction, link.ref, below);
  } else {
    Damaged(link.ref, Format("segment of kind %u", kind));
  }
  link.end = length;
  return links;
}

void ThvSegmentedBlobEngine::Truncate(ThvBaseTransaction& transaction, ThvBlobNumber number, uint64_t new_length) {
  std::vector<uint8_t> root = Root(&transaction, number);
  uint8_t kind = root[0];
  if (kind == kFile || kind == kLinked) throw EhvBaseException(hverr::kReadOnlyField);
  if (kind > kTree) Damaged(number, Format("unknown root kind %u", kind));
  uint64_t length = LengthOf(&transaction, number, root);
  // Truncation only shortens; growing a BLOB is left to Write.
  if (new_length > length)
    throw EhvBaseException(
        hverr::kBlobLength,
        Format("Truncate length is greater than length of BLOB [%s, (%llu), offset %llu, length %llu]",
               TableName().c_str(), static_cast<unsigned long long>(number),
               static_cast<unsigned long long>(new_length), static_cast<unsigned long long>(length)));
  if (new_length == length) return;
  uint32_t target = static_cast<uint32_t>(new_length);

  std::vector<uint8_t> data;
  if (kind == kTree) {
    std::vector<TLink> links =
        TruncateLinks(transaction, Links(root.data(), static_cast<uint32_t>(root.size()), number), 0, target, 1);
    // With one entry left the data may fit into the root together with its kind byte, which saves
    // the tree. For a target of 0 there is no entry, and the code goes on to write an empty root.
    bool collapse = links.size() == 1 && target + 1 <= heap_->MaxItemLength();
    if (collapse) {
      TMemoryStream bytes;
      // Walks the links in memory, since the root item still holds the old entries. The bytes have
      // to be read before the segments are freed below.
      ReadTree(&transaction, number, links, 0, target, bytes);
      data = bytes.Bytes();
      // A root that cannot grow to hold the bytes stays a tree of one entry.
      collapse = target <= kMaxShort || heap_->Resize(transaction, number, target + 1);
    }
    if (!collapse && !links.empty()) {
      // Gives the root the exact size for the entries that are left, as StoreLinks requires.
      heap_->Resize(transaction, number, static_cast<uint32_t>(1 + kLinkSize * links.size()));
      StoreLinks(transaction, number, links);
      return;
    }
    // The root is about to be replaced, so whatever the tree still holds is freed while its
    // references are at hand.
    FreeLinks(transaction, links, 1);
  } else {
    data.assign(root.begin() + 1, root.begin() + 1 + target);
  }
  if (target > kMaxShort) {
    SetRoot(transaction, number, kWhole, data.data(), target);
    return;
  }
  // The empty kind carries no length byte; a short value gets its length in the next step, because
  // SetRoot zeroes it.
  SetRoot(transaction, number, target == 0 ? kEmpty : kShort, data.data(), target);
  if (target > 0) heap_->Write(transaction, number).MutableData()[kShortLengthByte] = static_cast<uint8_t>(target);
}

// ---- the check

ThvBlobCheckReport ThvSegmentedBlobEngine::Check(ThvBaseTransaction* transaction, ThvBlobNumber number) {
  // Collects damage instead of raising it: an engine error ends the check of this BLOB, and the
  // report keeps what was found up to then.
  ThvBlobCheckReport report;
  try {
    std::vector<uint8_t> root = Root(transaction, number);
    report.kind = root[0];
    // The root counts as one of the BLOB's items, so the caller's comparison with the heap's live
    // items includes it.
    report.items.push_back(number);
    switch (report.kind) {
      case kEmpty:
      case kShort:
        if (root.size() != kMinRootLength) report.problems.push_back(Format("root of %zu bytes", root.size()));
        report.length = LengthOf(transaction, number, root);
        break;
      case kWhole: report.length = root.size() - 1; break;
      // Opens the file, so one that is missing or lies outside the folder shows up as a problem of
      // the BLOB.
      case kFile: report.length = FileLength(FileNameOf(root)); break;
      // Tests just the stored table name; the other table is not opened and no length is reported.
      case kLinked: LinkOf(root); break;
      case kTree: {
        std::vector<TLink> links = Links(root.data(), static_cast<uint32_t>(root.size()), number);
        report.length = links.back().end;
        TTreeWalk walk(*this, transaction, number, [&](ThvHeapItem& segment, uint32_t, uint32_t, uint32_t) {
          ++report.data_segments;
          report.items.push_back(segment.Ref());
        });
        // Covers the whole length, so each entry is followed and each segment goes through the
        // walk's checks.
        walk.Walk(links, 0, 0, links.back().end, 1);
        // Added after the walk, so a walk that throws leaves the link items out of the report. The
        // list of items is complete only if no problem was found.
        report.items.insert(report.items.end(), walk.LinkItems().begin(), walk.LinkItems().end());
        break;
      }
      default: report.problems.push_back(Format("unknown root kind %u", report.kind));
    }
  } catch (const EhvBaseException& e) {
    report.problems.push_back(e.Text());  // the damage found is the report
  }
  return report;
}

}  // namespace halvo
