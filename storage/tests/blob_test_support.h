// A table with a segmented BLOB engine over the fault-injecting file system, and helpers to look at
// BLOB roots and trees and to compare BLOBs with a model.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/blob_segmented_engine.h"
#include "storage/heap_check.h"
#include "storage/tests/table_fixture.h"

namespace halvo::testing_support {

using TBytes = std::vector<uint8_t>;

class BlobFixture : public TableFixture {
 protected:
  static constexpr uint32_t kMaxItem = 4060;  // B - 32 for 4096-byte blocks

  void SetUp() override {
    TableFixture::SetUp();
    descriptor_ = DefaultBlobDescriptor();
    engine_ = std::make_unique<ThvSegmentedBlobEngine>(*access_, &descriptor_);
    ThvBaseTransaction transaction(*manager_, false);
    engine_->Create(transaction);
    manager_->Commit(transaction, true);
  }
  void TearDown() override {
    engine_.reset();
    TableFixture::TearDown();
  }
  // Closes and opens the table again with a new engine.
  void ReopenEngine() {
    engine_.reset();
    Reopen();
    engine_ = std::make_unique<ThvSegmentedBlobEngine>(*access_, &descriptor_);
  }

  TBytes Pattern(size_t length, uint32_t seed) {
    TBytes bytes(length);
    std::mt19937 random(seed);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  }
  TBytes ReadRange(ThvBaseTransaction* t, ThvBlobNumber n, uint64_t offset, uint64_t count) {
    TMemoryStream stream;
    uint64_t got = engine_->Read(t, n, offset, count, stream);
    EXPECT_EQ(got, stream.Bytes().size());
    return stream.Bytes();
  }
  TBytes ReadAll(ThvBaseTransaction* t, ThvBlobNumber n) { return ReadRange(t, n, 0, engine_->GetLength(t, n)); }
  TBytes RootItem(ThvBaseTransaction* t, ThvBlobNumber n) {
    ThvHeapItem item = engine_->Heap().Read(t, n);
    return TBytes(item.Data(), item.Data() + item.Length());
  }
  // Levels below the root along the first entries (0 for roots of kinds 0 to 4).
  int Depth(ThvBaseTransaction* t, ThvBlobNumber n) {
    int depth = 0;
    for (TBytes item = RootItem(t, n); item[0] == blobroot::kTree; ++depth)
      item = RootItem(t, GetU64(item.data() + 1));
    return depth;
  }
  // Writes data from offset 0 in chunks of random sizes up to most bytes.
  void WriteInChunks(ThvBaseTransaction& t, ThvBlobNumber n, const TBytes& data, uint32_t most, std::mt19937& random) {
    for (size_t at = 0; at < data.size();) {
      size_t count = std::min<size_t>(data.size() - at, 1 + random() % most);
      engine_->Write(t, n, at, count, data.data() + at);
      at += count;
    }
  }
  void ExpectHeapConsistent(ThvBaseTransaction* t) {
    ThvHeapCheckReport report = CheckHeap(*access_, engine_->Heap().Handler(), t);
    EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  }
  void ExpectBlob(ThvBaseTransaction* t, ThvBlobNumber n, const TBytes& model) {
    ASSERT_EQ(engine_->GetLength(t, n), model.size());
    ASSERT_TRUE(ReadAll(t, n) == model);
    ThvBlobCheckReport report = engine_->Check(t, n);
    EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
    EXPECT_EQ(report.length, model.size());
  }

  ThvBlobDescriptor descriptor_;
  std::unique_ptr<ThvSegmentedBlobEngine> engine_;
};

}  // namespace halvo::testing_support
