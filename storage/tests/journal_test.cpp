/*
 * These tests write journals with the three engine classes and then open the folder again, so that
 * recovery has to put the table right. The fixture keeps one table with one block, and a block's
 * whole state is reduced to a tag, so a test knows which image won by reading one number. The
 * usual order is Journal, then Tear, then open: Journal and Tear both read the block through the
 * open folder, and Tear closes it. Damage is done to the files directly through the shared fault
 * file system. Tests that expect recovery to fail construct the transaction manager themselves to
 * catch its error.
 */
#include "storage/journal_engine.h"

#include <gtest/gtest.h>

#include "folder_fixture.h"
#include "platform/fault_file_system.h"
#include "storage/engine_error.h"
#include "storage/journal_recovery.h"
#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using testing_support::FillBlock;
using testing_support::TagOf;
using testing_support::TFolder;

// Restores the process-wide journal class and hook that a test changes.
class JournalSettings {
 public:
  // An empty name records that no class was set, which the destructor turns back into a cleared
  // setting.
  JournalSettings() : previous_(JournalEngineClass() ? JournalEngineClass()->name : "") {}
  ~JournalSettings() {
    // The hooks capture locals of the test that set them, so one left behind would reach dead
    // variables in a later test.
    SetJournalRecoveryHook(nullptr);
    if (previous_.empty()) {
      ClearJournalEngineClass();
    } else {
      SetJournalEngineClass(previous_);
    }
  }

 private:
  std::string previous_;
};

// A folder with one table holding one tagged block; journals are made by hand beside it.
class JournalTest : public ::testing::Test {
 protected:
  // The block starts with tag 1, committed, so a table nobody tears or redoes reads as 1.
  void SetUp() override {
    SetJournalEngineClass("Thv1xRollbackJournalEngine");
    folder_.Create();
    ThvBaseTransaction t(folder_.Manager(), false);
    block_ = folder_.Allocate(0, t, 1);
    folder_.Manager().Commit(t, true);
  }

  // The table's block image with a tag, as the buffer manager has it.
  std::vector<uint8_t> Image(uint32_t tag, uint32_t number = 0) {
    // Number 0 stands for the fixture's own block. The tag is put into a copy, so neither the
    // buffered block nor the file changes, while the rest of the image stays that of the real
    // block.
    ThvBlockHandle h = folder_.Manager().ReadBlock(folder_.File(0), number ? number : block_, nullptr);
    std::vector<uint8_t> image(h.Data(), h.Data() + folder_.File(0).BlockSize());
    FillBlock(image.data(), folder_.File(0).UsableSize(), tag);
    return image;
  }

  // Writes a complete (or incomplete) journal for the block going from tag `from` to tag `to`.
  template <typename Engine>
  void Journal(const std::string& name, uint32_t from, uint32_t to, bool complete = true) {
    // Both images are handed over whatever the engine is; the engine class decides which of them
    // reach the file. The folder must be open here, since Image reads through its buffer manager.
    std::vector<uint8_t> before = Image(from), after = Image(to);
    Engine engine(fs_, "/db/" + name);
    engine.Begin();
    engine.AddBlock(folder_.File(0), block_, before.data(), after.data());
    // Without Finish the completion mark in the header stays zero, which is what recovery takes as
    // incomplete.
    if (complete) engine.Finish();
    journals_.push_back(fs_.Contents("/db/" + name));
    if (!complete) {
      // Keep it as a crash would: copy it back after the engine removes it on destruction.
      auto bytes = journals_.back();
      // The engine is destroyed at the end of this method, after the copy is written. Dropping it
      // first leaves it nothing to remove by then.
      engine.Drop();
      auto file = fs_.Open("/db/" + name, {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false});
      file->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
    }
  }

  // Writes the tag straight into the table file, as a commit cut short would have, and closes the
  // folder as the crash did.
  void Tear(uint32_t tag) {
    // The image has to be taken before Close, because it comes from the open table.
    std::vector<uint8_t> image = Image(tag);
    folder_.Close();
    auto file = fs_.Open("/db/a.hv1", {TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});
    file->WriteAt(static_cast<int64_t>(block_) * 4096, image.data(), static_cast<int64_t>(image.size()));
  }

  // Reads the file itself and not the buffer manager, so it shows what recovery really wrote.
  // Blocks lie at their number times 4096: block 3 would start at byte 12288.
  uint32_t DiskTag() {
    std::vector<uint8_t> bytes = fs_.Contents("/db/a.hv1");
    return TagOf(bytes.data() + static_cast<size_t>(block_) * 4096, 4096 - 4);  // 2.x: the owner ID ends the block
  }

  // Shortens a journal whose header still says complete, which recovery must tell apart from one
  // that was never finished.
  void Cut(const std::string& name, size_t size) {
    auto file = fs_.Open("/db/" + name, {TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});
    file->SetSize(static_cast<int64_t>(size));
  }

  // The order of these members matters. settings_ is built first, before SetUp changes the class,
  // and destroyed last, after the folder; fs_ must exist before folder_, which is built on it.
  JournalSettings settings_;
  TFaultFileSystem fs_;
  TFolder folder_{fs_, "/db", {"a.hv1"}};
  uint32_t block_ = 0;
  // The bytes of each journal as the engine left them, in order of creation, so a test can check
  // that a file was not altered later.
  std::vector<std::vector<uint8_t>> journals_;
};

TEST_F(JournalTest, TheDefaultClassWritesBeforeImagesInTheFileLayout) {
  EXPECT_STREQ(JournalEngineClass()->name, "Thv1xRollbackJournalEngine");
  std::vector<uint8_t> before = Image(1), after = Image(2);
  {
    Thv1xRollbackJournalEngine engine(fs_, "/db/7.h$2");
    engine.Begin();
    // Begin already writes the 12-byte header: the signature, a completion mark still zero, and
    // the journal kind, 2 for before images.
    EXPECT_EQ(fs_.Contents("/db/7.h$2"), (std::vector<uint8_t>{'H', 'V', 'J', 'H', 0, 0, 0, 0, 2, 0, 0, 0}));
    engine.AddBlock(folder_.File(0), block_, before.data(), after.data());
    engine.AddBlock(folder_.File(0), 9, nullptr, after.data());  // appended by the commit: no before image
    engine.Finish();
    std::vector<uint8_t> bytes = fs_.Contents("/db/7.h$2");
    // Two blocks were added but only one record is there: a block without a before image gives a
    // rollback journal nothing to store. The size is 12 + 268 + 4096 = 4376 bytes.
    ASSERT_EQ(bytes.size(), 12u + 268u + 4096u);
    // Finish sets the completion mark, which was zero after Begin.
    EXPECT_EQ(GetU32(bytes.data() + 4), 0xFFFFFFFFu);
    const uint8_t* r = bytes.data() + 12;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r), 4), "HVJR");
    EXPECT_EQ(GetU32(r + 4), block_);
    EXPECT_EQ(r[8], 0);
    // Byte 9 tells the image kind: 0xFF for a before image, 0 for an after image.
    EXPECT_EQ(r[9], 0xFF);
    EXPECT_EQ(GetU16(r + 10), 0);
    // The name is stored with its length in byte 12 and its text from byte 13, which leaves room
    // for 255 characters. Here 9 are used and the other 246 must be zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 13), r[12]), "/db/a.hv1");
    EXPECT_EQ(std::vector<uint8_t>(r + 13 + r[12], r + 268), std::vector<uint8_t>(268 - 13 - r[12], 0));
    EXPECT_EQ(std::vector<uint8_t>(r + 268, r + 268 + 4096), before);
  }
  EXPECT_TRUE(fs_.FileExists("/db/7.h$2"));  // complete and not dropped: kept for recovery
}

TEST_F(JournalTest, EachClassWritesItsImages) {
  // Kind 0 stores two records for a block, the before image first, so its file is 12 + 2 * 4364 =
  // 8740 bytes; the other two kinds store one and end at 4376.
  struct TCase {
    const char* name;
    uint32_t kind;
    std::vector<uint8_t> image_kinds;
  } cases[] = {{"Thv1xJournalEngine", 0, {0xFF, 0}}, {"Thv1xCommitJournalEngine", 1, {0}},
               {"Thv1xRollbackJournalEngine", 2, {0xFF}}};
  std::vector<uint8_t> before = Image(1), after = Image(2);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = FindJournalEngineClass(c.name)->make(fs_, "/db/5.h$2");
    EXPECT_EQ(engine->Kind(), c.kind);
    engine->Begin();
    engine->AddBlock(folder_.File(0), block_, before.data(), after.data());
    engine->Finish();
    std::vector<uint8_t> bytes = fs_.Contents("/db/5.h$2");
    ASSERT_EQ(bytes.size(), 12 + c.image_kinds.size() * (268 + 4096));
    EXPECT_EQ(GetU32(bytes.data() + 8), c.kind);
    for (size_t i = 0; i < c.image_kinds.size(); ++i) {
      const uint8_t* r = bytes.data() + 12 + i * (268 + 4096);
      EXPECT_EQ(r[9], c.image_kinds[i]);
      EXPECT_EQ(std::vector<uint8_t>(r + 268, r + 268 + 4096), c.image_kinds[i] ? before : after);
    }
    // Drop removes even a finished journal. The next case needs that, as it uses the same name and
    // Begin refuses a file that exists.
    engine->Drop();
    EXPECT_FALSE(fs_.FileExists("/db/5.h$2"));
  }
}

TEST_F(JournalTest, TheClassSettingIgnoresUnknownNamesAndCanBeCleared) {
  // A failed setting must leave the former class in place; the lookup below also shows that case
  // does not matter in a name.
  EXPECT_FALSE(SetJournalEngineClass("TNoSuchJournal"));
  EXPECT_STREQ(JournalEngineClass()->name, "Thv1xRollbackJournalEngine");
  EXPECT_TRUE(SetJournalEngineClass("thv1xcommitjournalengine"));
  EXPECT_STREQ(JournalEngineClass()->name, "Thv1xCommitJournalEngine");
  // A fail-safe transaction's journal is named by its LSN in the folder.
  ThvBaseTransaction t(folder_.Manager(), false);
  folder_.Mgr().MakeFailSafe(t);
  auto* engine = dynamic_cast<ThvBaseJournalEngine*>(t.Journal());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->FileName(), "/db/" + std::to_string(t.Lsn()) + ".h$2");
  EXPECT_EQ(engine->Kind(), 1u);
  ClearJournalEngineClass();
  // With no class set, transactions get no journal at all, and callers of MakeJournal have to
  // expect null.
  EXPECT_EQ(JournalEngineClass(), nullptr);
  EXPECT_EQ(folder_.Mgr().MakeJournal(99), nullptr);
}

TEST_F(JournalTest, AJournalIsNeverWrittenOverNorGivenAFileOfAnotherFolder) {
  Journal<Thv1xRollbackJournalEngine>("8.h$2", 1, 2);
  Thv1xRollbackJournalEngine again(fs_, "/db/8.h$2");
  // A leftover journal may be the only means of repairing the table, so Begin fails on it and its
  // bytes stay as they were.
  EXPECT_EQ(CodeOf([&] { again.Begin(); }), hverr::kCannotAccessFile);
  EXPECT_EQ(fs_.Contents("/db/8.h$2"), journals_.back());

  fs_.CreateFolder("/other");
  ThvBufferManager manager;
  ThvBaseFile elsewhere(&fs_, "/other/x.hv1");
  elsewhere.Create(testing_support::Factory2x(), 0, "", "hv1xDefault");
  std::vector<uint8_t> image(4096, 0);
  Thv1xRollbackJournalEngine engine(fs_, "/db/9.h$2");
  engine.Begin();
  // The file is refused when the block is added, before a record exists that recovery would have
  // to reject for lying outside the journal's folder.
  EXPECT_EQ(CodeOf([&] { engine.AddBlock(elsewhere, 1, image.data(), image.data()); }), hverr::kInvalidParameter);
  elsewhere.Close();
}

TEST_F(JournalTest, RecoveryAppliesCompleteJournalsAndDropsIncompleteOnes) {
  std::vector<std::tuple<int, std::string>> events;
  SetJournalRecoveryHook([&](int event, const std::string& database, const std::string& folder,
                             const std::string&, const std::string& journal) {
    EXPECT_EQ(database, "db");
    EXPECT_EQ(folder, "/db");
    events.emplace_back(event, journal);
    // False makes the journal with both image kinds go backward.
    return false;
  });
  // Order follows the number in the name, not creation or text order. Backward, the table holds 3:
  // journal 12 restores 2, then journal 5 restores 1; the other way round it would end at 2.
  // Forward, journal 5 writes 2 and then 12 writes 3, although 12 was made first.
  struct TCase {
    const char* what;
    std::function<void()> make;
    uint32_t expected;
    int applied, incomplete;
  } cases[] = {
      {"incomplete: the table is not touched",
       [&] { Journal<Thv1xJournalEngine>("3.h$2", 1, 2, false); }, 1, 0, 1},
      {"an empty file is a journal whose creation was cut short",
       [&] { fs_.Open("/db/3.h$2", {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false}); }, 1, 0, 1},
      {"before images go backward",
       [&] { Journal<Thv1xRollbackJournalEngine>("3.h$2", 1, 2); Tear(2); }, 1, 1, 0},
      {"after images go forward",
       [&] { Journal<Thv1xCommitJournalEngine>("3.h$2", 1, 2); }, 2, 1, 0},
      {"both kinds: the hook decides (backward here)",
       [&] { SetJournalEngineClass("Thv1xJournalEngine"); Journal<Thv1xJournalEngine>("3.h$2", 1, 2); Tear(2); }, 1, 1, 0},
      {"backward journals are undone newest first",
       [&] { Journal<Thv1xRollbackJournalEngine>("5.h$2", 1, 2); Journal<Thv1xRollbackJournalEngine>("12.h$2", 2, 3); Tear(3); },
       1, 2, 0},
      {"forward journals are redone oldest first",
       [&] { Journal<Thv1xCommitJournalEngine>("12.h$2", 2, 3); Journal<Thv1xCommitJournalEngine>("5.h$2", 1, 2); },
       3, 2, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    // One case selects another class, so each case sets the rollback class again.
    SetJournalEngineClass("Thv1xRollbackJournalEngine");
    c.make();
    // Opening the folder runs recovery, and its counts are then read from the new manager.
    folder_.Open();
    EXPECT_EQ(folder_.Mgr().Recovery().applied, c.applied);
    EXPECT_EQ(folder_.Mgr().Recovery().incomplete, c.incomplete);
    EXPECT_EQ(DiskTag(), c.expected);
    // The block read through the manager must agree with the file, so no image from before
    // recovery may be served.
    EXPECT_EQ(folder_.Read(0, block_), c.expected);
    // Applied and incomplete journals are both removed; one left over would be handled again at
    // the next opening.
    EXPECT_TRUE(fs_.List("/db", "*.h$2").empty());
    EXPECT_EQ(folder_.Problems(), "");
    if (c.incomplete) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0], std::make_tuple(1, std::string("/db/3.h$2")));
    }
    // Back to tag 1 for the next case.
    ThvBaseTransaction t(folder_.Manager(), false);
    folder_.Write(0, block_, t, 1);
    folder_.Manager().Commit(t, true);
  }
}

TEST_F(JournalTest, ABadJournalKeepsTheFolderClosed) {
  // The length of a journal with one record, 4376 bytes. Cutting there changes nothing, and the
  // end of the file after a whole image is a normal end. The other cuts, at 112 and 1280 bytes,
  // stop 100 bytes into the record and 1000 bytes into the image.
  size_t whole = 12 + 268 + 4096;
  struct TCase {
    const char* what;
    size_t cut;
    int32_t code;
    const char* message;
  } cases[] = {
      {"ends right after an image", whole, 0, ""},
      {"cut inside a record", 12 + 100, hverr::kReadFailure,
       "INTERNAL: Could not read exact number of bytes from file [/db/4.h$2, 268 bytes]"},
      {"cut inside an image", 12 + 268 + 1000, hverr::kReadFailure,
       "INTERNAL: Could not read exact number of bytes from file [/db/4.h$2, 4096 bytes]"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    Journal<Thv1xRollbackJournalEngine>("4.h$2", 1, 2);
    Tear(2);
    Cut("4.h$2", c.cut);
    folder_.Close();
    std::string message;
    ThvBufferManager manager;
    // Code 0 means that the constructor threw nothing.
    EXPECT_EQ(CodeOf([&] { ThvServerTransactionMgr mgr(&fs_, "/db", manager, "db"); }, &message), c.code);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(fs_.FileExists("/db/4.h$2"), c.code != 0);  // a failed journal stays for the next try
    // A failed recovery leaves the torn tag 2 in the table; a successful one brings back tag 1.
    EXPECT_EQ(DiskTag(), c.code == 0 ? 1u : 2u);
    // The folder could not open with this journal in it, and the next case needs the name free.
    if (c.code != 0) fs_.RemoveFile("/db/4.h$2");
    folder_.Open();
    ThvBaseTransaction t(folder_.Manager(), false);
    folder_.Write(0, block_, t, 1);
    folder_.Manager().Commit(t, true);
  }
}

TEST_F(JournalTest, ARecordNamingAFileOutsideTheFolderIsRefused) {
  Journal<Thv1xCommitJournalEngine>("6.h$2", 1, 2);
  // Point the record at a file of another folder, of the same length as the table's name.
  std::vector<uint8_t> bytes = fs_.Contents("/db/6.h$2");
  std::string outside = "/ot/a.hv1";
  // With equal lengths the length byte stays right, so the path is all that changes in the record.
  ASSERT_EQ(bytes[12 + 12], outside.size());
  std::copy(outside.begin(), outside.end(), bytes.begin() + 12 + 13);
  fs_.CreateFolder("/ot");
  // The target exists, so the refusal must come from the folder check and not from a missing file.
  fs_.Open("/ot/a.hv1", {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false});
  auto file = fs_.Open("/db/6.h$2", {TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});
  file->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  file.reset();
  folder_.Close();
  std::string message;
  ThvBufferManager manager;
  std::vector<int> events;
  SetJournalRecoveryHook([&](int event, const std::string&, const std::string&, const std::string&, const std::string&) {
    events.push_back(event);
    return false;
  });
  EXPECT_EQ(CodeOf([&] { ThvServerTransactionMgr mgr(&fs_, "/db", manager, "db"); }, &message), hverr::kInvalidParameter);
  EXPECT_NE(message.find("outside its folder"), std::string::npos) << message;
  // Event 2 reports a journal that failed; the hook returns false and the error still reaches the
  // caller.
  EXPECT_EQ(events, std::vector<int>{2});
  EXPECT_TRUE(fs_.Contents("/ot/a.hv1").empty());
  EXPECT_TRUE(fs_.FileExists("/db/6.h$2"));
}

TEST_F(JournalTest, ARecordWhoseImageIsOfAnotherBlockIsRefused) {
  Journal<Thv1xCommitJournalEngine>("6.h$2", 1, 2);
  std::vector<uint8_t> bytes = fs_.Contents("/db/6.h$2");
  // The image itself is left alone, so the record and its image now disagree about the block.
  PutU32(bytes.data() + 12 + 4, block_ + 1000);  // the record now names a block far away
  auto file = fs_.Open("/db/6.h$2", {TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});
  file->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  file.reset();
  folder_.Close();
  // Taken after Close, so that nothing the folder still had to write can change the size.
  size_t size = fs_.Contents("/db/a.hv1").size();
  ThvBufferManager manager;
  EXPECT_EQ(CodeOf([&] { ThvServerTransactionMgr mgr(&fs_, "/db", manager, "db"); }), hverr::kCannotOpenFile);
  // Writing the image at its claimed place, 1000 blocks further on, would have made the file about
  // 4 MB longer.
  EXPECT_EQ(fs_.Contents("/db/a.hv1").size(), size);
}

TEST_F(JournalTest, AFileThatIsNoJournalFailsOrIsReportedAndPassedOver) {
  auto file = fs_.Open("/db/2.h$2", {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false});
  // Long enough to be a header, so it is the signature that fails and not the length. Its number,
  // 2, puts it ahead of the real journal.
  file->WriteAt(0, "NOPE\0\0\0\0\0\0\0\0", 12);
  file.reset();
  Journal<Thv1xCommitJournalEngine>("3.h$2", 1, 2);
  folder_.Close();
  ThvBufferManager manager;
  std::string message;
  EXPECT_EQ(CodeOf([&] { ThvServerTransactionMgr mgr(&fs_, "/db", manager, "db"); }, &message), hverr::kCannotOpenFile);
  EXPECT_NE(message.find("\"/db/2.h$2\" is not a HalvoDB formatted file, or its file header is corrupt"),
            std::string::npos);
  std::vector<int> events;
  // Without a hook the foreign file stopped the opening above. With one it is reported as event 3,
  // counted as failed, and recovery goes on to journal 3.
  SetJournalRecoveryHook([&](int event, const std::string&, const std::string&, const std::string&, const std::string&) {
    events.push_back(event);
    return false;
  });
  folder_.Open();
  EXPECT_EQ(events, std::vector<int>{3});
  EXPECT_EQ(folder_.Mgr().Recovery().failed, 1);
  EXPECT_EQ(folder_.Mgr().Recovery().applied, 1);
  EXPECT_EQ(DiskTag(), 2u);
  // A file that is no journal is not recovery's to delete.
  EXPECT_TRUE(fs_.FileExists("/db/2.h$2"));
}

TEST(JournalRecoveryTest, AMissingFolderFailsWith10018) {
  TFaultFileSystem fs;
  // The error is the same whether recovery is called directly or through the transaction manager's
  // constructor.
  EXPECT_EQ(CodeOf([&] { RecoverFolder(fs, "db", "/nowhere"); }), hverr::kDirectoryNotFound);
  ThvBufferManager manager;
  EXPECT_EQ(CodeOf([&] { ThvServerTransactionMgr mgr(&fs, "/nowhere", manager); }), hverr::kDirectoryNotFound);
}

}  // namespace
}  // namespace halvo
