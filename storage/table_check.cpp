/*
 * Inspects a table file and gathers a readable description and a list of inconsistencies in one
 * report. A first pass over the blocks notes the signature and owner of each; the free lists and
 * child headers are then walked and checked against these notes, and a final pass looks for blocks
 * that no structure accounts for. After that the dictionary is read, described and compared with
 * the header, and handed to the separate checks of heaps, blobs, records and indices. Damage is
 * recorded rather than raised wherever the walk can go on, and counts and links are bounded before
 * they are followed.
 */
#include "storage/table_check.h"

#include <map>
#include <set>

#include "platform/byte_order.h"
#include "storage/block_format.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"
#include "storage/file_header_format.h"
#include "storage/blob_check.h"
#include "storage/heap_check.h"
#include "storage/index_check.h"
#include "storage/record_check.h"
#include "storage/section_directory.h"
#include "storage/table_dictionary.h"

namespace halvo {

namespace {

class TInspector {
 public:
  TInspector(ThvBaseFile& file, ThvBufferManager& manager, ThvTableReport& report)
      : file_(file), manager_(manager), report_(report) {}

  // The order matters: Header sets v2_ and count_, Blocks fills kinds_ and owners_ up to count_,
  // the free list walks fill free_ and map_blocks_, and SubHeaders fills children_. Ownership
  // compares all of these, so it has to run after them.
  void Run() {
    Header();
    Blocks();
    if (v2_) {
      FreeList2x();
      SubHeaders();
    } else {
      FreeChain1x();
    }
    Ownership();
    Dictionary();
  }

 private:
  void Line(const std::string& text) { report_.lines.push_back(text); }
  void Problem(const std::string& text) { report_.problems.push_back(text); }

  std::vector<uint8_t> Header0() {
    ThvBlockHandle h = manager_.ReadBlock(file_, 0, nullptr);
    // Returns a copy, so header_ stays usable after the block handle is gone.
    return std::vector<uint8_t>(h.Data(), h.Data() + file_.BlockSize());
  }

  void Header() {
    header_ = Header0();
    const uint8_t* h = header_.data();
    v2_ = HasSignature(h, "HV!2");
    count_ = GetU32(h + hdr::kBlockCount);
    Line("file " + file_.FullName());
    Line(Format("signature %s, version %u, LSN %llu", BlockSignature(h).c_str(), GetU32(h + hdr::kVersion),
                static_cast<unsigned long long>(BlockLsnOf(h))));
    Line(Format("block size %u (index %u), usable size %u, blocks %u", file_.BlockSize(), h[hdr::kBlockSizeIndex],
                file_.UsableSize(), count_));
    Line("encryption engine \"" + file_.EncryptionEngine() + "\", stream engine \"" + file_.StreamEngine() + "\"");
    if (!v2_) {
      Line(Format("freed chain head %d, count %u", GetI32(h + hdr::kFreeHead), GetU32(h + hdr::kFreeCount)));
      return;
    }
    Line(Format("free block map %d, free list %u entries", GetI32(h + hdr::kFreeHead), GetU32(h + hdr::kFreeCount)));
    uint32_t area = GetU16(h + hdr::kEncryptionArea);
    try {
      // The top offset must stay below the area at the end of the block: with a usable size of
      // 4096 and an area of 64 it may be at most 4031. A directory that breaks the rules is noted
      // as a problem and the inspection goes on.
      ThvSectionDirectory directory(h, file_.UsableSize() - area - 1, file_, 0);
      Line(Format("sections (top %u, directory ends at %u):", directory.Top(), directory.End()));
      for (const auto& e : directory.Entries()) Line(Format("  %-12s offset %5u size %4u", e.name.c_str(), e.start, e.size));
    } catch (const EhvBaseException& e) {
      Problem(std::string("section directory: ") + e.what());
    }
  }

  void Blocks() {
    // Block 0 is left out, as Header has dealt with it. A block that cannot be read is reported
    // once here and gets no signature or owner, and Free skips those comparisons for it.
    for (uint32_t b = 1; b < count_; ++b) {
      try {
        ThvBlockHandle block = manager_.ReadBlock(file_, b, nullptr);
        kinds_[b] = BlockSignature(block.Data());
        owners_[b] = file_.Factory().OwnerOf(block.Data(), file_);
      } catch (const EhvBaseException& e) {
        Problem(Format("block %u: ", b) + e.what());
      }
      if (b % 256 == 0) manager_.CheckBudget();  // a scan must not hold the whole file in memory
    }
  }

  void Free(uint32_t b, const char* where) {
    if (b == 0 || b >= count_) {
      Problem(Format("%s holds block %u, outside the file", where, b));
      return;
    }
    // free_ is shared by the header's list and the map blocks, so a block listed once in each is
    // found as well as one listed twice in the same place.
    if (!free_.insert(b).second) Problem(Format("%s holds block %u a second time", where, b));
    if (kinds_.count(b) && kinds_[b] != "DEAD") Problem(Format("free block %u is a \"%s\" block", b, kinds_[b].c_str()));
    if (owners_.count(b) && owners_[b] != kMainOwner) Problem(Format("free block %u has owner %d", b, owners_[b]));
  }

  void FreeList2x() {
    const uint8_t* h = header_.data();
    uint32_t n = GetU32(h + hdr::kFreeCount);
    if (n > hdr::kFreeListCapacity) {
      Problem(Format("free list count %u exceeds %u", n, hdr::kFreeListCapacity));
      // The count is cut to the capacity after the report, so the loop reads no further than the
      // list reaches.
      n = hdr::kFreeListCapacity;
    }
    for (uint32_t i = 0; i < n; ++i) Free(GetU32(h + hdr::kFreeList + 4 * i), "free list");
    uint32_t capacity = (file_.UsableSize() - hdr::fbm::kEntries) / 4;
    uint32_t maps = 0;
    std::set<uint32_t> seen;
    // seen stops the walk at the first block met again, so a chain that loops still ends; block 0
    // is the file header and can never be a map block.
    for (uint32_t m = GetU32(h + hdr::kFreeHead); m != kNoBlock;) {
      if (m == 0 || m >= count_ || !seen.insert(m).second) {
        Problem(Format("free block map chain reaches block %u (outside the file or a loop)", m));
        break;
      }
      // Noted before its kind is checked, so Ownership does not report the same block again as
      // lying outside the chain.
      map_blocks_.insert(m);
      ++maps;
      if (kinds_[m] != "FBMH" || owners_[m] != kFreeBlockMapOwner) {
        Problem(Format("free block map block %u is a \"%s\" block of owner %d", m, kinds_[m].c_str(), owners_[m]));
        break;
      }
      ThvBlockHandle map = manager_.ReadBlock(file_, m, nullptr);
      uint32_t in_map = GetU32(map.Data() + hdr::fbm::kCount);
      if (GetU32(map.Data() + hdr::fbm::kCapacity) != capacity) Problem(Format("free block map %u has a wrong capacity", m));
      if (in_map > capacity) {
        Problem(Format("free block map %u holds %u entries, more than %u", m, in_map, capacity));
        in_map = capacity;
      }
      for (uint32_t i = 0; i < in_map; ++i) Free(GetU32(map.Data() + hdr::fbm::kEntries + 4 * i), "free block map");
      m = GetU32(map.Data() + hdr::fbm::kNext);
    }
    Line(Format("free blocks %zu (%u map blocks)", free_.size(), maps));
  }

  void FreeChain1x() {
    std::set<uint32_t> seen;
    for (uint32_t b = GetU32(header_.data() + hdr::kFreeHead); b != kNoBlock;) {
      if (b == 0 || b >= count_ || !seen.insert(b).second) {
        Problem(Format("freed chain reaches block %u (outside the file or a loop)", b));
        break;
      }
      Free(b, "freed chain");
      // In this layout the freed blocks themselves form the list, each holding the number of the
      // next.
      b = GetU32(manager_.ReadBlock(file_, b, nullptr).Data() + blockhdr::kNext);
    }
    // Each block of the chain enters free_ once, so its size is the length walked. After a broken
    // link this reports the shorter length as well.
    if (free_.size() != GetU32(header_.data() + hdr::kFreeCount)) Problem("freed chain count differs from its length");
  }

  void Child(int32_t owner, uint32_t block, int32_t after) {
    // after is the owner of the entry before, so owners must rise strictly and equal ones are
    // reported too. An entry out of order is still recorded when its block is right; one with a
    // wrong block is not, and Ownership then also reports the blocks of that owner.
    if (owner <= after) Problem(Format("child header entry of owner %d is out of order", owner));
    if (block == 0 || block >= count_ || kinds_[block] != "HV!2" || owners_[block] != owner) {
      Problem(Format("child header of owner %d at block %u is not a header of that owner", owner, block));
      return;
    }
    children_[owner] = block;
  }

  void SubHeaders() {
    ThvBlockAccess access(file_, manager_);
    uint32_t section;
    std::unique_ptr<ThvBaseFileHeaderAccess> header;
    try {
      header = access.Header(nullptr, false);
      section = header->Section("SubHeaders", hdr::sub::kSectionSize, true, false);
    } catch (const EhvBaseException&) {
      return;  // no nested tables
    }
    const uint8_t* s = header->Data() + section;
    uint32_t n = s[hdr::sub::kCount];
    if (n > hdr::sub::kEntries) {
      Problem(Format("SubHeaders holds %u entries, more than %u", n, hdr::sub::kEntries));
      n = hdr::sub::kEntries;
    }
    // Starting from 0 requires the first owner to be positive. The value is carried on into the
    // overflow blocks, so the order holds across both: 1, 2, 5 in the section followed by 4 in an
    // overflow block is reported.
    int32_t last = 0;
    for (uint32_t i = 0; i < n; ++i) {
      int32_t owner = GetI32(s + 8 * i);
      Child(owner, GetU32(s + 8 * i + 4), last);
      last = owner;
    }
    std::set<uint32_t> seen;
    // This chain ends with 0, unlike the free block map chain, which ends with kNoBlock.
    for (uint32_t o = GetU32(s + hdr::sub::kOverflow); o != 0;) {
      if (o >= count_ || !seen.insert(o).second || kinds_[o] != "CHOF") {
        Problem(Format("child header overflow chain reaches block %u, which is not an overflow block", o));
        break;
      }
      ThvBlockHandle block = manager_.ReadBlock(file_, o, nullptr);
      uint32_t in_block = GetU16(block.Data() + hdr::chof::kCount);
      // A count that cannot fit casts doubt on the whole block, so the walk ends here, and neither
      // its entries nor its link are used.
      if (in_block > (file_.UsableSize() - hdr::chof::kEntries) / 8) {
        Problem(Format("child header overflow block %u holds too many entries", o));
        break;
      }
      for (uint32_t i = 0; i < in_block; ++i) {
        int32_t owner = GetI32(block.Data() + hdr::chof::kEntries + 8 * i);
        Child(owner, GetU32(block.Data() + hdr::chof::kEntries + 8 * i + 4), last);
        last = owner;
      }
      o = GetU32(block.Data() + hdr::chof::kNext);
    }
    Line(Format("nested table owners %zu", children_.size()));
  }

  void Ownership() {
    std::map<int32_t, uint32_t> per_owner;
    for (const auto& [b, owner] : owners_) {
      ++per_owner[owner];
      // Apart from the main table and the two kinds of bookkeeping blocks, an owner counts as
      // known only when SubHeaders found a valid child header for it.
      bool known = owner == kMainOwner || owner == kFreeBlockMapOwner || owner == kChildHeaderOverflowOwner ||
                   children_.count(owner);
      if (!known) Problem(Format("block %u belongs to owner %d, which has no child header", b, owner));
      // The counterpart of the check in Free: there a listed block must look freed, here a block
      // that looks freed must be listed.
      if (kinds_[b] == "DEAD" && !free_.count(b)) Problem(Format("block %u is freed but in no free list", b));
      if (owner == kFreeBlockMapOwner && !map_blocks_.count(b))
        Problem(Format("block %u is a free block map block outside the chain", b));
    }
    for (const auto& [owner, n] : per_owner) Line(Format("owner %d: %u blocks", owner, n));
  }

  // The custom descriptors and nested tables of table, those of nested tables indented under them.
  void DictionaryTree(const ThvBaseTableDescriptor& table, const std::string& indent) {
    if (table.custom_descs)
      for (const auto& custom : table.custom_descs->descriptors)
        Line(Format("%s  custom descriptor %s", indent.c_str(), custom.name.c_str()));
    // A table without nested tables ends the recursion; each level below adds two spaces to the
    // indent.
    if (!table.tables) return;
    for (const auto& nested : table.tables->tables) {
      Line(Format("%s  nested table %s, owner %d, %d fields, %zu indices, record length %d", indent.c_str(),
                  nested.name.c_str(), nested.OwnerId(), nested.FieldCount(), nested.indices.size(),
                  nested.RecordLength()));
      DictionaryTree(nested, indent + "  ");
    }
  }

  void Dictionary() {
    try {
      // Everything that follows depends on this dictionary, so a failure to read it becomes one
      // problem and skips the comparisons and the checks below.
      ThvDataDictionary d = ReadTableDictionary(file_, manager_);
      Line(Format("dictionary version %d, header signature %s, %d fields, record length %d", d.version,
                  d.header_signature.c_str(), d.FieldCount(), d.RecordLength()));
      for (const auto& f : d.fields)
        Line(Format("  field %-20s %-15s units %d decimals %d offset %d length %d%s", f.name.c_str(),
                    FieldTypeInfo(f.type).stored_name, f.units, f.decimals, f.offset, f.length,
                    f.required ? " required" : ""));
      for (const auto& i : d.indices)
        Line(Format("  index %-20s %s, file %d, %zu key fields", i.name.c_str(), i.key.class_name.c_str(),
                    i.file_number, i.key.fields.size()));
      for (const auto& f : d.files) Line(Format("  file \"%s\" block size %d", f.extension.c_str(), f.block_size));
      DictionaryTree(d, "");
      if (d.stream && d.stream->engine != file_.StreamEngine())
        Problem("the header names stream engine \"" + file_.StreamEngine() + "\" but the dictionary \"" +
                d.stream->engine + "\"");
      if (d.header_signature != BlockSignature(header_.data()))
        Problem("the dictionary's header signature differs from the file's");
      if (!d.files.empty() && d.files.front().block_size != static_cast<int32_t>(file_.BlockSize()))
        Problem("the dictionary's block size differs from the file's");
      // All four share this try block: when one of them raises, the later ones do not run, but
      // what has been reported so far stays.
      CheckTableHeaps(file_, manager_, d, report_);
      CheckTableBlobs(file_, manager_, d, report_);
      CheckTableRecords(file_, manager_, d, report_);
      CheckTableIndices(file_, manager_, d, report_);
    } catch (const EhvBaseException& e) {
      Problem(std::string("dictionary: ") + e.what());
    }
  }

  ThvBaseFile& file_;
  ThvBufferManager& manager_;
  ThvTableReport& report_;
  std::vector<uint8_t> header_;
  bool v2_ = true;
  uint32_t count_ = 0;
  // Signature and owner by block number, as found by Blocks.
  std::map<uint32_t, std::string> kinds_;
  std::map<uint32_t, int32_t> owners_;
  std::set<uint32_t> free_;
  std::set<uint32_t> map_blocks_;
  // The header block of each nested table owner whose entry Child accepted.
  std::map<int32_t, uint32_t> children_;
};

}  // namespace

ThvTableReport InspectTableFile(ThvBaseFile& file, ThvBufferManager& manager) {
  ThvTableReport report;
  // Catches what the steps do not handle themselves, such as an unreadable block 0 or a failed
  // read while following a free chain. The report is declared outside, so the lines and problems
  // gathered up to then are still returned.
  try {
    TInspector(file, manager, report).Run();
  } catch (const EhvBaseException& e) {
    report.problems.push_back(e.what());
  }
  return report;
}

}  // namespace halvo
