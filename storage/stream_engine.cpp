/*
 * Stores byte streams as chains of blocks and finds them through two root numbers in a header
 * section. Named streams go through a second level: the directory is itself a stream, read and
 * parsed as a whole for each lookup and written back as a whole when an entry is added or removed.
 * Reading and writing meet in ReadChain and WriteChain, which fetch existing blocks through one
 * check of number and signature. Rewriting a stream keeps its first block, so whatever refers to
 * it stays valid.
 */
#include "storage/stream_engine.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "storage/block_format.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"

namespace halvo {

namespace {
constexpr uint32_t kSectionSize = 8;
constexpr size_t kTag = 20;
constexpr size_t kLength = 24;
constexpr size_t kFirst = 28;
constexpr size_t kData = 32;

// Lengths are compared first, so that "Map" does not match the start of "Maps".
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}
}  // namespace

void ThvStreamEngine::Create(ThvBaseTransaction& transaction) {
  access_.Header(&transaction, true)->Section(section_name_, kSectionSize, false, true);
}

// The root with which 0 is the dictionary's first block and with which 1, four bytes further on,
// the directory's; 0 means the stream does not exist yet.
uint32_t ThvStreamEngine::Root(ThvBaseTransaction* transaction, int which) {
  auto header = access_.Header(transaction, false);
  uint32_t offset = header->Section(section_name_, kSectionSize, true, false);
  return GetU32(header->Data() + offset + 4 * which);
}

void ThvStreamEngine::SetRoot(ThvBaseTransaction& transaction, int which, uint32_t block) {
  auto header = access_.Header(&transaction, true);
  uint32_t offset = header->Section(section_name_, kSectionSize, true, true);
  PutU32(header->MutableData() + offset + 4 * which, block);
}

ThvBlockHandle ThvStreamEngine::FetchStreamBlock(ThvBaseTransaction* transaction, uint32_t number, bool for_writing) {
  ThvBaseFile& file = access_.File();
  // The larger of the two counts is the bound, so a block that only the transaction's count covers
  // is accepted too.
  if (number == 0 || number >= std::max(file.CommittedBlocks(), file.TransactionBlocks()))
    RaiseBadBlockNumber(file, number);
  ThvBlockHandle block = for_writing ? access_.Write(number, transaction) : access_.Read(number, transaction);
  if (!HasSignature(block.Data(), "HVSH"))
    RaiseNotBlockOfKind(file, hverr::kNotStreamBlock, "stream", number);
  return block;
}

std::vector<uint8_t> ThvStreamEngine::ReadChain(ThvBaseTransaction* transaction, uint32_t first, const char* tag) {
  ThvBaseFile& file = access_.File();
  uint32_t capacity = file.UsableSize() - kData;
  ThvBlockHandle block = FetchStreamBlock(transaction, first, false);
  uint64_t length = GetU32(block.Data() + kLength);
  // A chain cannot hold more than the file's blocks can: a larger length is damage, not a size to allocate.
  uint64_t blocks = std::max(file.CommittedBlocks(), file.TransactionBlocks());
  // This bound also limits the walk below: each pass but the last takes a full block, so even a
  // chain that loops back ends after at most blocks passes. Checking the tag keeps a root or
  // directory entry that points at another kind of stream from being read as this one.
  if (length > blocks * capacity || std::memcmp(block.Data() + kTag, tag, 4) != 0)
    throw EhvFileException(hverr::kCorruptFile, Format("%s Stream header is damaged [%s, block %u]", kOrgMessage,
                                                       file.FullName().c_str(), first));
  std::vector<uint8_t> bytes;  // grows block by block: the length field is not trusted for allocation
  uint64_t hops = 0;
  for (;;) {
    // With a usable size of 4096 a block carries 4064 bytes, so a stream of 10000 is taken as
    // 4064, 4064 and 1872. A length of 0 takes nothing and leaves after the first block.
    size_t take = static_cast<size_t>(std::min<uint64_t>(capacity, length - bytes.size()));
    bytes.insert(bytes.end(), block.Data() + kData, block.Data() + kData + take);
    if (bytes.size() == length) break;
    uint32_t next = GetU32(block.Data() + blockhdr::kNext);
    if (next == kNoBlock || ++hops > blocks)
      throw EhvFileException(hverr::kCorruptFile, Format("%s Stream chain ends early [%s, block %u]", kOrgMessage,
                                                         file.FullName().c_str(), first));
    block = FetchStreamBlock(transaction, next, false);
  }
  return bytes;
}

void ThvStreamEngine::FreeChain(ThvBaseTransaction& transaction, uint32_t first) {
  auto header = access_.Header(&transaction, true);
  uint64_t hops = 0;
  uint64_t blocks = access_.File().TransactionBlocks();
  for (uint32_t number = first; number != kNoBlock && number != 0;) {
    if (++hops > blocks) throw EhvFileException(hverr::kCorruptFile, Format("%s Stream chain loops", kOrgMessage));
    // The link lies in the block itself, so it is read before the block is given up. The fetch
    // also checks the signature, so a link into a block of another kind raises instead of freeing
    // it.
    uint32_t next = GetU32(FetchStreamBlock(&transaction, number, false).Data() + blockhdr::kNext);
    header->FreeBlock(number);
    number = next;
  }
}

uint32_t ThvStreamEngine::WriteChain(ThvBaseTransaction& transaction, uint32_t first, const char* tag,
                                     const std::vector<uint8_t>& bytes) {
  ThvBaseFile& file = access_.File();
  uint32_t capacity = file.UsableSize() - kData;
  auto header = access_.Header(&transaction, true);
  ThvBlockHandle block;
  if (first != 0) {
    block = FetchStreamBlock(&transaction, first, true);
    // Must be read before the loop below clears the link, or the old tail could no longer be found
    // and freed.
    uint32_t rest = GetU32(block.Data() + blockhdr::kNext);
    if (rest != kNoBlock) FreeChain(transaction, rest);  // all but the first are freed, then rewritten
  } else {
    block = header->AllocateBlock();
    first = block.Number();
  }
  size_t written = 0;
  for (;;) {
    uint8_t* b = block.MutableData();
    uint32_t number = block.Number();
    // Clears the link, the stream fields and the whole data area, so nothing of earlier contents
    // stays behind a shorter last block. It has to come before the fields are set.
    std::memset(b + blockhdr::kNext, 0, file.UsableSize() - blockhdr::kNext);
    SetBlockSignature(b, "HVSH");
    PutU32(b + blockhdr::kNumber, number);
    std::memcpy(b + kTag, tag, 4);
    // Only the first block carries the length; the others hold 0 there and point back through
    // kFirst.
    PutU32(b + kLength, number == first ? static_cast<uint32_t>(bytes.size()) : 0);
    PutU32(b + kFirst, first);
    size_t take = std::min<size_t>(capacity, bytes.size() - written);
    std::memcpy(b + kData, bytes.data() + written, take);
    written += take;
    // Tested after copying, so empty bytes still produce one block, with length 0 and no
    // successor.
    if (written == bytes.size()) {
      PutU32(b + blockhdr::kNext, kNoBlock);
      break;
    }
    ThvBlockHandle next = header->AllocateBlock();
    // b still points into the current block, so its link is filled in before the handle moves on
    // to the next one.
    PutU32(b + blockhdr::kNext, next.Number());
    block = std::move(next);
  }
  return first;
}

std::vector<uint8_t> ThvStreamEngine::ReadDictionary(ThvBaseTransaction* transaction) {
  uint32_t first = Root(transaction, 0);
  if (first == 0) throw EhvFileException(hverr::kObjectNotFound, Format("%s The table has no dictionary", kOrgMessage));
  return ReadChain(transaction, first, "DICT");
}

void ThvStreamEngine::WriteDictionary(ThvBaseTransaction& transaction, const std::vector<uint8_t>& bytes) {
  uint32_t first = Root(&transaction, 0);
  // For an existing dictionary the same number is stored again; only a first write changes the
  // root.
  SetRoot(transaction, 0, WriteChain(transaction, first, "DICT", bytes));
}

std::vector<ThvStreamEngine::TEntry> ThvStreamEngine::Directory(ThvBaseTransaction* transaction) {
  uint32_t first = Root(transaction, 1);
  std::vector<TEntry> entries;
  if (first == 0) return entries;
  std::vector<uint8_t> bytes = ReadChain(transaction, first, "SMAP");
  auto corrupt = [&] {
    throw EhvFileException(hverr::kCorruptFile, Format("%s Stream directory is damaged", kOrgMessage));
  };
  if (bytes.size() < 4) corrupt();
  // The count is not used to reserve memory; a count that is too high runs into the length checks
  // below and raises.
  uint32_t count = GetU32(bytes.data());
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 1 > bytes.size()) corrupt();
    size_t length = bytes[at++];
    // Covers the name and the block number after it: an entry named "Map" needs 1 + 3 + 4 = 8
    // bytes in all.
    if (at + length + 4 > bytes.size()) corrupt();
    entries.push_back({std::string(reinterpret_cast<const char*>(bytes.data() + at), length),
                       GetU32(bytes.data() + at + length)});
    at += length + 4;
  }
  return entries;
}

void ThvStreamEngine::SetDirectory(ThvBaseTransaction& transaction, const std::vector<TEntry>& entries) {
  std::vector<uint8_t> bytes(4);
  PutU32(bytes.data(), static_cast<uint32_t>(entries.size()));
  for (const TEntry& e : entries) {
    // The length is one byte, which holds because WriteNamed refuses names longer than 255.
    bytes.push_back(static_cast<uint8_t>(e.name.size()));
    bytes.insert(bytes.end(), e.name.begin(), e.name.end());
    uint8_t first[4];
    PutU32(first, e.first);
    bytes.insert(bytes.end(), first, first + 4);
  }
  uint32_t root = Root(&transaction, 1);
  SetRoot(transaction, 1, WriteChain(transaction, root, "SMAP", bytes));
}

std::vector<std::string> ThvStreamEngine::Names(ThvBaseTransaction* transaction) {
  std::vector<std::string> names;
  for (const TEntry& e : Directory(transaction)) names.push_back(e.name);
  return names;
}

std::vector<uint8_t> ThvStreamEngine::ReadNamed(ThvBaseTransaction* transaction, const std::string& name) {
  for (const TEntry& e : Directory(transaction))
    if (SameName(e.name, name)) return ReadChain(transaction, e.first, "USER");
  throw EhvFileException(hverr::kObjectNotFound, Format("%s Stream \"%s\"", kOrgMessage, name.c_str()));
}

void ThvStreamEngine::WriteNamed(ThvBaseTransaction& transaction, const std::string& name,
                                 const std::vector<uint8_t>& bytes) {
  if (name.empty() || name.size() > 255) throw EhvFileException(hverr::kInvalidName, "");
  std::vector<TEntry> entries = Directory(&transaction);
  for (TEntry& e : entries)
    if (SameName(e.name, name)) {
      // WriteChain returns the first block it was given, so the stored directory entry is still
      // right and the directory is not rewritten.
      e.first = WriteChain(transaction, e.first, "USER", bytes);
      return;
    }
  entries.push_back({name, WriteChain(transaction, 0, "USER", bytes)});
  SetDirectory(transaction, entries);
}

void ThvStreamEngine::DeleteNamed(ThvBaseTransaction& transaction, const std::string& name) {
  std::vector<TEntry> entries = Directory(&transaction);
  auto it = std::find_if(entries.begin(), entries.end(), [&](const TEntry& e) { return SameName(e.name, name); });
  if (it == entries.end()) throw EhvFileException(hverr::kObjectNotFound, Format("%s Stream \"%s\"", kOrgMessage, name.c_str()));
  FreeChain(transaction, it->first);
  entries.erase(it);
  // Removing the last entry leaves a directory stream with a count of 0, not an empty root.
  SetDirectory(transaction, entries);
}

}  // namespace halvo
