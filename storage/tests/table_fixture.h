// A table file on the fault-injecting file system with a buffer manager over it, and small helpers to
// look at and change raw bytes of blocks on "disk".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/fault_file_system.h"
#include "storage/block_access.h"
#include "storage/block_format.h"
#include "storage/buffer_manager.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"
#include "storage/table_check.h"
#include "storage/table_file.h"

namespace halvo::testing_support {

inline const ThvBaseFileHeaderAccessFactory& Factory2x() { return *ThvHeaderFactoryRegistry::Global().Find("HV!2"); }

// Runs f and returns the engine code it raised (0 when it raised none); the message goes to *message.
template <typename F>
int32_t CodeOf(F&& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const EhvBaseException& e) {
    if (message) *message = e.what();
    return e.Code();
  }
  return 0;
}

// Opens the table file at path for reading, runs the inspector over it and closes it again.
inline ThvTableReport InspectFileAt(TFaultFileSystem& fs, ThvBufferManager& manager, const char* path) {
  ThvBaseFile file(&fs, path);
  file.Open({TFileAccess::faRead, TFileShare::fsDenyNone, false, false});
  ThvTableReport report = InspectTableFile(file, manager);
  manager.ReleaseFile(file);
  file.Close();
  return report;
}

// Puts the sound bytes back into the file at path and then damages it with bytes at offset, so that each
// damage is seen alone.
inline void PokeIntoCopy(TFaultFileSystem& fs, const char* path, const std::vector<uint8_t>& sound,
                         int64_t offset, const std::vector<uint8_t>& bytes) {
  auto raw = fs.Open(path, {TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});
  raw->WriteAt(0, sound.data(), static_cast<int64_t>(sound.size()));
  raw->WriteAt(offset, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Whether one of texts (an inspector's lines or problems) holds part.
inline bool HasText(const std::vector<std::string>& texts, const std::string& part) {
  for (const auto& text : texts)
    if (text.find(part) != std::string::npos) return true;
  return false;
}

// Little-endian bytes of v, to poke into blocks.
inline std::vector<uint8_t> U16Bytes(uint16_t v) {
  std::vector<uint8_t> b(2);
  PutU16(b.data(), v);
  return b;
}
inline std::vector<uint8_t> U32Bytes(uint32_t v) {
  std::vector<uint8_t> b(4);
  PutU32(b.data(), v);
  return b;
}

class TableFixture : public ::testing::Test {
 protected:
  static constexpr const char* kPath = "/db/t.hv1";

  void SetUp() override {
    fs_.CreateFolder("/db");
    manager_ = std::make_unique<ThvBufferManager>();
    file_ = std::make_unique<ThvBaseFile>(&fs_, kPath);
    file_->Create(Factory2x(), 0, "", "hv1xDefault");
    access_ = std::make_unique<ThvBlockAccess>(*file_, *manager_);
  }

  void TearDown() override { CloseTable(); }

  void CloseTable() {
    access_.reset();
    if (file_) {
      manager_->ReleaseFile(*file_);
      file_->Close();
      file_.reset();
    }
  }

  // Closes the table and opens the file again.
  void Reopen() {
    CloseTable();
    file_ = std::make_unique<ThvBaseFile>(&fs_, kPath);
    file_->Open({TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});  // Poke may damage it
    access_ = std::make_unique<ThvBlockAccess>(*file_, *manager_);
  }

  std::vector<uint8_t> Disk() { return fs_.Contents(kPath); }
  std::vector<uint8_t> DiskBlock(uint32_t number) {
    std::vector<uint8_t> bytes = Disk();
    size_t size = file_ ? file_->BlockSize() : 4096;
    EXPECT_GE(bytes.size(), (number + 1) * size);
    return std::vector<uint8_t>(bytes.begin() + number * size, bytes.begin() + (number + 1) * size);
  }
  // Overwrites bytes of the file on disk, as damage from outside would.
  void Poke(int64_t offset, const std::vector<uint8_t>& bytes) {
    auto raw = fs_.Open(kPath, {TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});
    raw->WriteAt(offset, bytes.data(), static_cast<int64_t>(bytes.size()));
  }

  // Allocates n blocks for the main table in one committed transaction and returns their numbers.
  std::vector<uint32_t> Allocate(int n) {
    ThvBaseTransaction transaction(*manager_, false);
    auto header = access_->Header(&transaction, true);
    std::vector<uint32_t> numbers;
    for (int i = 0; i < n; ++i) {
      ThvBlockHandle block = header->AllocateBlock();
      SetBlockSignature(block.MutableData(), "TEST");
      numbers.push_back(block.Number());
    }
    header.reset();
    manager_->Commit(transaction, true);
    return numbers;
  }

  void Free(const std::vector<uint32_t>& numbers) {
    ThvBaseTransaction transaction(*manager_, false);
    auto header = access_->Header(&transaction, true);
    for (uint32_t n : numbers) header->FreeBlock(n);
    header.reset();
    manager_->Commit(transaction, true);
  }

  uint32_t HeaderU32(size_t offset) {
    ThvBlockHandle header = manager_->ReadBlock(*file_, 0, nullptr);
    return GetU32(header.Data() + offset);
  }

  TFaultFileSystem fs_;
  std::unique_ptr<ThvBufferManager> manager_;
  std::unique_ptr<ThvBaseFile> file_;
  std::unique_ptr<ThvBlockAccess> access_;
};

}  // namespace halvo::testing_support
