// A table made from a dictionary on the fault-injecting file system, with its record engine, and
// helpers to make record images.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fault_file_system.h"
#include "storage/record_engine_registry.h"
#include "storage/table_dictionary.h"
#include "table_fixture.h"

namespace halvo::testing_support {

// A dictionary whose record image is record_length bytes (a multiple of 4, at least 8): one byte array
// field filling the data part.
inline ThvDataDictionary DictionaryOfLength(int32_t record_length) {
  ThvDataDictionary d;
  d.AddField("Data", "", ThvFieldType::hvtByteArray, record_length - 4);
  return d;
}

// Gives a table variable records: a heap record descriptor naming the "Variable" engine over the default
// block heap, with compression when one is named (otherwise the descriptor's default).
inline void UseVariableRecords(ThvRecordDescriptor& record, const char* compression = nullptr) {
  record.class_name = "ThvHeapRecordDescriptor";
  record.engine = "Variable";
  record.heap = ThvHeapDescriptor{};
  record.heap->block_heap_engine = "hv1xDefault";
  if (compression) record.compression_engine = compression;
}

class RecordTableFixture : public ::testing::Test {
 protected:
  static constexpr const char* kPath = "/db/t.hv1";

  void SetUp() override { fs_.CreateFolder("/db"); }
  void TearDown() override { Close(); }

  void CreateTable(ThvDataDictionary dictionary) {
    dictionary_ = std::move(dictionary);
    file_ = std::make_unique<ThvBaseFile>(&fs_, kPath);
    CreateTableFile(*file_, manager_, dictionary_);
    OpenEngine();
  }

  void OpenEngine() {
    access_ = std::make_unique<ThvBlockAccess>(*file_, manager_);
    engine_ = CreateRecordEngine(*access_, dictionary_);
  }

  void Close() {
    engine_.reset();
    access_.reset();
    if (file_) {
      manager_.ReleaseFile(*file_);
      file_->Close();
      file_.reset();
    }
  }

  void Reopen() {
    Close();
    file_ = std::make_unique<ThvBaseFile>(&fs_, kPath);
    file_->Open({TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});
    OpenEngine();
  }

  // Closes the table, runs the inspector over its file and opens it again.
  ThvTableReport Inspect() {
    Close();
    ThvTableReport report = InspectFileAt(fs_, manager_, kPath);
    Reopen();
    return report;
  }

  // An image of the record length filled from seed.
  std::vector<uint8_t> Image(uint32_t seed) const {
    std::vector<uint8_t> image(static_cast<size_t>(dictionary_.RecordLength()));
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (seed >> 8));
    return image;
  }

  std::vector<uint8_t> ReadImage(ThvRecordRef ref, ThvBaseTransaction* transaction = nullptr) {
    std::vector<uint8_t> image(static_cast<size_t>(dictionary_.RecordLength()));
    engine_->Read(transaction, ref, image.data());
    return image;
  }

  // Inserts one record in its own committed transaction.
  ThvRecordRef InsertCommitted(const std::vector<uint8_t>& image) {
    ThvBaseTransaction transaction(manager_, false);
    ThvRecordRef ref = engine_->Insert(transaction, image.data());
    manager_.Commit(transaction, true);
    return ref;
  }

  void DeleteCommitted(ThvRecordRef ref) {
    ThvBaseTransaction transaction(manager_, false);
    engine_->Delete(transaction, ref);
    manager_.Commit(transaction, true);
  }

  // Every reference in the order of Next (or Prior).
  std::vector<ThvRecordRef> Walk(bool forward, ThvBaseTransaction* transaction = nullptr) {
    std::vector<ThvRecordRef> refs;
    for (ThvRecordRef ref = 0;;) {
      ref = forward ? engine_->Next(transaction, ref) : engine_->Prior(transaction, ref);
      if (ref == 0) break;
      refs.push_back(ref);
      if (refs.size() > 100000) break;  // a walk that does not end
    }
    return refs;
  }

  TFaultFileSystem fs_;
  ThvBufferManager manager_;
  ThvDataDictionary dictionary_;
  std::unique_ptr<ThvBaseFile> file_;
  std::unique_ptr<ThvBlockAccess> access_;
  std::unique_ptr<ThvBaseRecordEngine> engine_;
};

}  // namespace halvo::testing_support
