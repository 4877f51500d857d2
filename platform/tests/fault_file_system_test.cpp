/*
 * Checks the in-memory file system that simulates failed writes, failed syncs, process crashes and
 * power loss. It keeps two states: what programs see now, and what would survive a power loss.
 * File data moves to the second through Sync or a write-through handle, while created, renamed and
 * removed names move there through SyncFolder. Tests therefore call SyncFolder after creating a
 * file that must outlive PowerLoss. Faults are armed first and then triggered by ordinary calls on
 * the files.
 */
#include "platform/fault_file_system.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

// The last two fields ask to create the file and to write through.
const TFileOpenMode kCreate{TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false};
const TFileOpenMode kOpen{TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false};

class FaultFileSystemTest : public ::testing::Test {
 protected:
  // The folder itself survives PowerLoss without a sync of its parent; the entries inside it do
  // not.
  void SetUp() override { fs_.CreateFolder("/db"); }
  std::string Text(const std::string& path) {
    std::vector<uint8_t> bytes = fs_.Contents(path);
    return std::string(bytes.begin(), bytes.end());
  }
  void Put(IFile& file, int64_t offset, const std::string& text) {
    file.WriteAt(offset, text.data(), static_cast<int64_t>(text.size()));
  }
  TFaultFileSystem fs_;
};

TEST_F(FaultFileSystemTest, PowerLossKeepsExactlyWhatWasSynced) {
  {
    auto file = fs_.Open("/db/t.hv1", kCreate);
    // Makes the file's name durable. Without it the whole file would be gone after the power loss,
    // synced data included.
    fs_.SyncFolder("/db");
    Put(*file, 0, "aaaa");
    file->Sync();
    Put(*file, 2, "bbbb");  // not synced: lost
  }
  // Contents shows the current state: the second write overlaps the first from offset 2.
  EXPECT_EQ(Text("/db/t.hv1"), "aabbbb");
  fs_.PowerLoss();
  EXPECT_EQ(Text("/db/t.hv1"), "aaaa");
}

TEST_F(FaultFileSystemTest, PowerLossUndoesFolderChangesThatWereNotSynced) {
  {
    auto file = fs_.Open("/db/kept.hv1", kCreate);
    Put(*file, 0, "k");
    file->Sync();
    fs_.SyncFolder("/db");
    auto lost = fs_.Open("/db/lost.hv1", kCreate);
    Put(*lost, 0, "l");
    lost->Sync();  // the data is durable, but its folder entry is not
  }
  // This rename is not synced, so after the power loss the old name is back.
  fs_.Rename("/db/kept.hv1", "/db/renamed.hv1");
  EXPECT_EQ(fs_.List("/db", "*"), (std::vector<std::string>{"lost.hv1", "renamed.hv1"}));
  fs_.PowerLoss();
  EXPECT_EQ(fs_.List("/db", "*"), std::vector<std::string>{"kept.hv1"});
  EXPECT_EQ(Text("/db/kept.hv1"), "k");

  fs_.RemoveFile("/db/kept.hv1");
  // Once the removal is synced, a power loss no longer brings the file back.
  fs_.SyncFolder("/db");
  fs_.PowerLoss();
  EXPECT_TRUE(fs_.List("/db", "*").empty());
}

TEST_F(FaultFileSystemTest, WriteThroughIsDurableAtOnce) {
  {
    auto file = fs_.Open("/db/j.h$2", {TFileAccess::faReadWrite, TFileShare::fsExclusive, true, true});
    // Write-through covers the data alone; the new name still needs a folder sync.
    fs_.SyncFolder("/db");
    Put(*file, 0, "journal");
  }
  fs_.PowerLoss();
  EXPECT_EQ(Text("/db/j.h$2"), "journal");
}

TEST_F(FaultFileSystemTest, FailedWriteChangesNothingAndLaterWritesWork) {
  auto file = fs_.Open("/db/t.hv1", kCreate);
  file->WriteAt(0, nullptr, 0);  // an empty write to an empty file is a write that changes nothing
  char none;
  EXPECT_EQ(file->ReadAt(0, &none, 0), 0);
  EXPECT_EQ(fs_.Writes(), 1);
  // The count starts at this call, so 1 means the very next write, even an empty one.
  fs_.FailWrite(1);
  EXPECT_THROW(file->WriteAt(0, nullptr, 0), EFileError);
  // "one" is the first write from here and passes; "TWO" is the second and fails.
  fs_.FailWrite(2);
  Put(*file, 0, "one");
  EXPECT_THROW(Put(*file, 0, "TWO"), EFileError);
  EXPECT_EQ(Text("/db/t.hv1"), "one");
  Put(*file, 3, "three");
  EXPECT_EQ(Text("/db/t.hv1"), "onethree");
  EXPECT_FALSE(fs_.Stopped());
  // Failed writes are counted too: the two empty ones, "one", "TWO" and "three".
  EXPECT_EQ(fs_.Writes(), 5);
}

TEST_F(FaultFileSystemTest, FailedSyncLeavesDataUnsynced) {
  auto file = fs_.Open("/db/t.hv1", kCreate);
  fs_.SyncFolder("/db");  // sync 1
  // Counts from here, so the folder sync above does not use it up.
  fs_.FailSync(1);
  Put(*file, 0, "x");
  EXPECT_THROW(file->Sync(), EFileError);
  fs_.PowerLoss();
  // The name was synced but the data was not, so an empty file remains.
  EXPECT_EQ(Text("/db/t.hv1"), "");
}

TEST_F(FaultFileSystemTest, StopAfterTheNthWriteRefusesEverythingThatChangesState) {
  auto file = fs_.Open("/db/t.hv1", kCreate);
  fs_.StopAfterWrite(2);
  Put(*file, 0, "a");
  EXPECT_FALSE(fs_.Stopped());
  // The write that reaches the limit is carried out; the stop takes effect after it.
  Put(*file, 1, "b");
  EXPECT_TRUE(fs_.Stopped());
  EXPECT_THROW(Put(*file, 2, "c"), EFileError);
  EXPECT_THROW(file->Sync(), EFileError);
  EXPECT_THROW(file->SetSize(0), EFileError);
  EXPECT_THROW(fs_.Rename("/db/t.hv1", "/db/u.hv1"), EFileError);
  EXPECT_THROW(fs_.Open("/db/new.hv1", kCreate), EFileError);
  // Reading still works after the stop.
  EXPECT_EQ(Text("/db/t.hv1"), "ab");
}

TEST_F(FaultFileSystemTest, StopAfterTheNthSyncKeepsThatSync) {
  auto file = fs_.Open("/db/t.hv1", kCreate);
  fs_.SyncFolder("/db");
  fs_.StopAfterSync(1);
  Put(*file, 0, "a");
  // This sync completes before the stop, so "a" is durable.
  file->Sync();
  EXPECT_TRUE(fs_.Stopped());
  EXPECT_THROW(Put(*file, 1, "b"), EFileError);
  file.reset();
  fs_.PowerLoss();
  EXPECT_EQ(Text("/db/t.hv1"), "a");
  // PowerLoss also lifts the stop, so a fresh handle can write again.
  EXPECT_NO_THROW(Put(*fs_.Open("/db/t.hv1", kOpen), 1, "b"));
}

TEST_F(FaultFileSystemTest, HandlesFromBeforePowerLossAreDead) {
  auto file = fs_.Open("/db/t.hv1", {TFileAccess::faReadWrite, TFileShare::fsExclusive, true, false});
  fs_.SyncFolder("/db");
  fs_.PowerLoss();
  char c;
  EXPECT_THROW(file->ReadAt(0, &c, 1), EFileError);
  // The old handle's exclusive share mode went with it.
  EXPECT_NO_THROW(fs_.Open("/db/t.hv1", {TFileAccess::faReadWrite, TFileShare::fsExclusive, false, false}));
}

TEST_F(FaultFileSystemTest, BehavesLikeAFileSystem) {
  EXPECT_THROW(fs_.Open("/db/none", kOpen), EFileError);
  EXPECT_THROW(fs_.Open("/nofolder/t", kCreate), EFileError);
  { auto file = fs_.Open("/db/Mixed.HV1", kCreate); }
  // Lookup ignores case, while Path returns the spelling used at creation.
  EXPECT_EQ(fs_.Open("/DB/mixed.hv1", kOpen)->Path(), "/db/Mixed.HV1");
  EXPECT_EQ(fs_.ResolveCase("/DB/MIXED.hv1"), "/db/Mixed.HV1");
  // This handle forbids other writers, so the read-write open fails and a read-only one passes.
  auto holder = fs_.Open("/db/mixed.hv1", {TFileAccess::faRead, TFileShare::fsDenyWrite, false, false});
  EXPECT_THROW(fs_.Open("/db/mixed.hv1", kOpen), EFileError);
  EXPECT_NO_THROW(fs_.Open("/db/mixed.hv1", {TFileAccess::faRead, TFileShare::fsDenyNone, false, false}));
  // Closed first, so that the next refusal can come only from the read-only mark.
  holder.reset();
  fs_.SetReadOnly("/db/mixed.hv1", true);
  EXPECT_THROW(fs_.Open("/db/mixed.hv1", kOpen), EFileError);
  // The folder still holds a file.
  EXPECT_THROW(fs_.RemoveFolder("/db"), EFileError);
  EXPECT_EQ(fs_.List("/db", "*.hv1"), std::vector<std::string>{"Mixed.HV1"});
}

}  // namespace
}  // namespace halvo

namespace halvo {
namespace {

TEST(FaultFileSystemCrashTest, AProcessCrashKeepsWhatWasWrittenAndKillsTheHandles) {
  TFaultFileSystem fs;
  fs.CreateFolder("/db");
  fs.SetClock(1767225600);
  auto file = fs.Open("/db/t.hv1", {TFileAccess::faReadWrite, TFileShare::fsExclusive, true, false});
  file->WriteAt(0, "abc", 3);  // neither synced nor its folder entry
  EXPECT_EQ(fs.ModifiedTime("/db/t.hv1"), 1767225600);
  // The write of "abc" came before this call and does not count.
  fs.StopAfterWrite(1);
  file->WriteAt(3, "d", 1);
  EXPECT_TRUE(fs.Stopped());
  // Unlike PowerLoss, this keeps unsynced data and names; it lifts the stop and ends the open
  // handles.
  fs.ProcessCrash();
  EXPECT_FALSE(fs.Stopped());
  std::vector<uint8_t> bytes = fs.Contents("/db/t.hv1");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcd");
  EXPECT_THROW(file->WriteAt(0, "x", 1), EFileError);
  // The dead process's exclusive handle no longer holds the file.
  auto again = fs.Open("/db/t.hv1", {TFileAccess::faReadWrite, TFileShare::fsExclusive, false, false});
  fs.SetClock(1767225700);
  again->WriteAt(0, "z", 1);
  EXPECT_EQ(fs.ModifiedTime("/db/t.hv1"), 1767225700);
}

}  // namespace
}  // namespace halvo
