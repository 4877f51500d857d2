// A folder of table files opened the way the engine opens one: its transaction manager (folder lock,
// recovery, LSN file) first, then its tables over one buffer manager. Blocks carry a recognisable
// fill: the tag repeated as 32-bit words over the whole content area, so a torn or stale block shows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/file_system.h"
#include "storage/block_access.h"
#include "storage/block_format.h"
#include "storage/buffer_manager.h"
#include "storage/file_header_access.h"
#include "storage/table_check.h"
#include "storage/table_dictionary.h"
#include "storage/table_file.h"
#include "storage/transaction_manager.h"

namespace halvo::testing_support {

inline void FillBlock(uint8_t* block, uint32_t usable_size, uint32_t tag) {
  SetBlockSignature(block, "TEST");
  for (uint32_t at = 24; at + 4 <= usable_size; at += 4) PutU32(block + at, tag);
}

// The block's tag, or 0 when the fill is not one tag throughout.
inline uint32_t TagOf(const uint8_t* block, uint32_t usable_size) {
  if (!HasSignature(block, "TEST")) return 0;
  uint32_t tag = GetU32(block + 24);
  for (uint32_t at = 24; at + 4 <= usable_size; at += 4)
    if (GetU32(block + at) != tag) return 0;
  return tag;
}

class TFolder {
 public:
  TFolder(IFileSystem& fs, std::string folder, std::vector<std::string> tables = {"a.hv1", "b.hv1"})
      : fs_(fs), folder_(std::move(folder)), tables_(std::move(tables)) {}
  ~TFolder() { Close(); }

  // The dictionary of table i for Create (by default one integer field).
  void SetDictionary(size_t i, ThvDataDictionary dictionary) {
    if (dictionaries_.size() <= i) dictionaries_.resize(i + 1);
    dictionaries_[i] = std::move(dictionary);
  }

  // Creates the folder's tables and opens the folder.
  void Create() {
    fs_.CreateFolder(folder_);
    manager_ = std::make_unique<ThvBufferManager>();
    mgr_ = std::make_unique<ThvServerTransactionMgr>(&fs_, folder_, *manager_, "db");
    for (size_t i = 0; i < tables_.size(); ++i) {
      files_.push_back(std::make_unique<ThvBaseFile>(&fs_, JoinPath(folder_, tables_[i])));
      ThvDataDictionary dictionary;
      if (i < dictionaries_.size()) {
        dictionary = dictionaries_[i];
      } else {
        dictionary.AddField("Id", "", ThvFieldType::hvtInt32);
      }
      CreateTableFile(*files_.back(), *manager_, dictionary);
    }
    Open();  // created exclusive; opened again as the engine opens tables
  }

  // Opens the folder: recovery runs first, then the tables are opened.
  void Open() {
    Close();
    manager_ = std::make_unique<ThvBufferManager>();
    mgr_ = std::make_unique<ThvServerTransactionMgr>(&fs_, folder_, *manager_, "db");
    for (const std::string& table : tables_) {
      files_.push_back(std::make_unique<ThvBaseFile>(&fs_, JoinPath(folder_, table)));
      files_.back()->Open({TFileAccess::faReadWrite, TFileShare::fsDenyWrite, false, false});
      accesses_.push_back(std::make_unique<ThvBlockAccess>(*files_.back(), *manager_));
    }
  }

  // Closes everything; failures of a stopped or crashed file system are what a dead process leaves.
  void Close() {
    accesses_.clear();
    for (auto& file : files_) {
      try {
        manager_->ReleaseFile(*file);
        file->Close();
      } catch (const Exception&) {
      }
    }
    files_.clear();
    mgr_.reset();
    manager_.reset();
  }

  ThvBaseFile& File(size_t i) { return *files_.at(i); }
  ThvBlockAccess& Access(size_t i) { return *accesses_.at(i); }
  ThvBufferManager& Manager() { return *manager_; }
  ThvServerTransactionMgr& Mgr() { return *mgr_; }
  size_t Tables() const { return files_.size(); }

  uint32_t Read(size_t table, uint32_t block, ThvBaseTransaction* transaction = nullptr) {
    ThvBlockHandle h = manager_->ReadBlock(File(table), block, transaction);
    return TagOf(h.Data(), File(table).UsableSize());
  }
  void Write(size_t table, uint32_t block, ThvBaseTransaction& transaction, uint32_t tag) {
    ThvBlockHandle h = Access(table).Write(block, &transaction);
    FillBlock(h.MutableData(), File(table).UsableSize(), tag);
  }
  uint32_t Allocate(size_t table, ThvBaseTransaction& transaction, uint32_t tag) {
    auto header = Access(table).Header(&transaction, true);
    ThvBlockHandle h = header->AllocateBlock();
    FillBlock(h.MutableData(), File(table).UsableSize(), tag);
    return h.Number();
  }
  void Free(size_t table, uint32_t block, ThvBaseTransaction& transaction) {
    Access(table).Header(&transaction, true)->FreeBlock(block);
  }

  // Every problem the table check finds in the folder's tables, one text.
  std::string Problems() {
    std::string text;
    for (auto& file : files_)
      for (const std::string& p : InspectTableFile(*file, *manager_).problems) text += file->FullName() + ": " + p + "\n";
    return text;
  }

  // The bytes of every table, each cut to the block count its header gives.
  std::vector<std::vector<uint8_t>> Disk() {
    std::vector<std::vector<uint8_t>> result;
    for (const std::string& table : tables_) {
      std::vector<uint8_t> bytes = ReadAll(JoinPath(folder_, table));
      if (bytes.size() >= 4096) {
        uint64_t size = static_cast<uint64_t>(GetU32(bytes.data() + 32)) * 4096;
        if (size <= bytes.size()) bytes.resize(size);
      }
      result.push_back(std::move(bytes));
    }
    return result;
  }

  std::vector<uint8_t> ReadAll(const std::string& path) {
    auto file = fs_.Open(path, {TFileAccess::faRead, TFileShare::fsDenyNone, false, false});
    std::vector<uint8_t> bytes(static_cast<size_t>(file->Size()));
    file->ReadAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
  }

 private:
  IFileSystem& fs_;
  std::string folder_;
  std::vector<std::string> tables_;
  std::vector<ThvDataDictionary> dictionaries_;
  std::unique_ptr<ThvBufferManager> manager_;
  std::unique_ptr<ThvServerTransactionMgr> mgr_;
  std::vector<std::unique_ptr<ThvBaseFile>> files_;
  std::vector<std::unique_ptr<ThvBlockAccess>> accesses_;
};

}  // namespace halvo::testing_support
