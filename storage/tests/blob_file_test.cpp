// File BLOBs: external files in the table's folder, read through the file interface.
#include <gtest/gtest.h>

#include <random>

#include "storage/blob_segmented_engine.h"
#include "storage/tests/blob_test_support.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using testing_support::TBytes;

class BlobFileTest : public testing_support::BlobFixture {
 protected:
  // Takes the file system as a parameter because the link test fills its own instead of the
  // fixture's fs_.
  void Put(IFileSystem& fs, const std::string& path, const TBytes& bytes) {
    fs.Open(path, {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false})
        ->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  }
};

TEST_F(BlobFileTest, ReadsTheFileInTheTablesFolder) {
  TBytes content = Pattern(100000, 8);
  Put(fs_, "/db/data.bin", content);
  fs_.CreateFolder("/db/sub");
  Put(fs_, "/db/sub/small.bin", {1, 2, 3});
  ThvBaseTransaction t(*manager_, false);
  ThvBlobNumber n = engine_->CreateFileBlob(t, "data.bin");
  TBytes root = RootItem(&t, n);
  // The root holds a kind byte of 1, the eight characters of the name as given, without the
  // folder, and four zero bytes: 13 in all. No file content is in it.
  EXPECT_EQ(root, TBytes({1, 'd', 'a', 't', 'a', '.', 'b', 'i', 'n', 0, 0, 0, 0}));
  EXPECT_EQ(engine_->GetFileName(&t, n), "data.bin");
  ExpectBlob(&t, n, content);
  std::mt19937 random(1);
  for (int i = 0; i < 50; ++i) {
    // Offsets stay below 100000 but counts reach 69999, so some ranges run past the end. Offset
    // 90000 with count 20000 must yield just the last 10000 bytes, not an error.
    uint64_t offset = random() % content.size(), count = random() % 70000;
    uint64_t end = std::min<uint64_t>(content.size(), offset + count);
    ASSERT_TRUE(ReadRange(&t, n, offset, count) == TBytes(content.begin() + offset, content.begin() + end));
  }
  // An absolute path, a "." step and a ".." step are all accepted, because each still resolves to
  // a file below /db.
  for (const char* inside : {"/db/data.bin", "sub/./small.bin", "sub/../data.bin"}) {
    SCOPED_TRACE(inside);
    ThvBlobNumber m = engine_->CreateFileBlob(t, inside);
    // Creating a file BLOB does not need the file to exist, so asking for the length is what
    // proves that the name leads to a real file.
    EXPECT_GT(engine_->GetLength(&t, m), 0u);
    engine_->DeleteBlob(t, m);
  }
  engine_->DeleteBlob(t, n);
  manager_->Commit(t, true);
}

TEST_F(BlobFileTest, NamesOutsideTheFolderAreRefused) {
  fs_.CreateFolder("/elsewhere");
  Put(fs_, "/elsewhere/secret", {7});
  // This path begins with the same characters as /db but lies beside it, so a bare prefix
  // comparison would wrongly accept it.
  Put(fs_, "/dbx", {7});
  ThvBaseTransaction t(*manager_, false);
  for (const char* outside : {"../elsewhere/secret", "/elsewhere/secret", "/db/../elsewhere/secret",
                              "sub/../../elsewhere/secret", "/dbx", "/db", ".", ""}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(CodeOf([&] { engine_->CreateFileBlob(t, outside); }), hverr::kFileBlobOpen);
  }
  // A stored name is checked again when the BLOB is read.
  ThvBlobNumber n = engine_->CreateFileBlob(t, "a-name-long-enough-to-forge");
  {
    ThvHeapItem root = engine_->Heap().Write(t, n);
    // The 20 bytes are 19 characters and their terminating zero. They fit because the stored name
    // has 27 characters, and the zero separates the forged name from the leftover "o-forge".
    std::memcpy(root.MutableData() + 1, "../elsewhere/secret", 20);
  }
  EXPECT_EQ(CodeOf([&] { engine_->GetLength(&t, n); }), hverr::kFileBlobOpen);
  EXPECT_EQ(CodeOf([&] { ReadAll(&t, n); }), hverr::kFileBlobOpen);
  manager_->Rollback(t);
}

// A link inside the folder that leads out of it is followed, and refused.
TEST_F(BlobFileTest, LinksLeadingOutAreRefused) {
  class TLinkedFileSystem : public TFaultFileSystem {
   public:
    std::string RealPath(const std::string& path) override {
      std::string normal = NormalizePath(path);
      // The prefix is 8 characters long, so "/db/away/secret" keeps "/secret" and becomes
      // "/elsewhere/secret".
      if (normal.rfind("/db/away", 0) == 0) return NormalizePath("/elsewhere" + normal.substr(8));
      return normal;
    }
  } linked;
  linked.CreateFolder("/elsewhere");
  Put(linked, "/elsewhere/secret", {7});
  linked.CreateFolder("/db");
  Put(linked, "/db/here", {1, 2});
  engine_->SetFileSystem(&linked);
  ThvBaseTransaction t(*manager_, false);
  EXPECT_EQ(CodeOf([&] { engine_->CreateFileBlob(t, "away/secret"); }), hverr::kFileBlobOpen);
  // A plain file in the same file system still works, which ties the refusal above to the link.
  ThvBlobNumber n = engine_->CreateFileBlob(t, "here");
  EXPECT_EQ(engine_->GetLength(&t, n), 2u);
  manager_->Rollback(t);
}

TEST_F(BlobFileTest, FileLayerErrorsBecomeFileBlobCodes) {
  ThvBaseTransaction t(*manager_, false);
  // This succeeds without the file; the error comes with the first access.
  ThvBlobNumber n = engine_->CreateFileBlob(t, "missing.bin");
  std::string message;
  EXPECT_EQ(CodeOf([&] { engine_->GetLength(&t, n); }, &message), hverr::kFileBlobOpen);
  EXPECT_NE(message.find("An error occurred when opening the external file for a file BLOB"), std::string::npos)
      << message;
  EXPECT_EQ(CodeOf([&] { ReadAll(&t, n); }), hverr::kFileBlobOpen);
  // The file is missing here too, yet the code is the read-only one, not the open error.
  EXPECT_EQ(CodeOf([&] { engine_->Write(t, n, 0, 1, "x"); }), hverr::kReadOnlyField);
  manager_->Rollback(t);

  // A table that lives only in memory has no folder to take files from.
  ThvBaseFile memory(nullptr, "memory.hv1");
  memory.Create(testing_support::Factory2x(), 0, "", "hv1xDefault");
  ThvBlockAccess access(memory, *manager_);
  ThvSegmentedBlobEngine engine(access, &descriptor_);
  ThvBaseTransaction u(*manager_, false);
  engine.Create(u);
  EXPECT_EQ(CodeOf([&] { engine.CreateFileBlob(u, "data.bin"); }), hverr::kFileBlobOpen);
  manager_->Rollback(u);
  manager_->ReleaseFile(memory);
  memory.Close();
}

}  // namespace
}  // namespace halvo
