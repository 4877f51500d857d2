/*
 * Checks the real file system of the machine, together with the path, pattern and time stamp
 * helpers and the memory figures. Tests that touch files work in a folder of their own, made
 * before and removed after each test. Share modes are checked twice against one table: within this
 * process, and against a second process that is this same program, started with a request in its
 * environment. The rule under test also has a plain function, which must agree with the real
 * opens.
 */
#include "platform/file_system.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>

#include "platform/file_share_registry.h"
#include "platform/system_info.h"

namespace halvo {
namespace {

// A fresh folder under the temporary folder, removed with its files afterwards.
class OsFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs_.TempFolder() + "/halvo_fs_XXXXXX";
    // mkdtemp creates the folder and replaces the X's in place, so pattern holds the final name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // List returns files and no folders, so the known subfolders are removed separately below.
    for (const std::string& name : fs_.List(dir_, "*")) fs_.RemoveFile(JoinPath(dir_, name));
    // The inner folder comes first, because a folder must be empty to be removed.
    for (const char* sub : {"/Sub/Deeper", "/Sub"})
      if (fs_.FolderExists(dir_ + sub)) fs_.RemoveFolder(dir_ + sub);
    fs_.RemoveFolder(dir_);
  }
  std::string Path(const std::string& name) { return JoinPath(dir_, name); }
  void Write(const std::string& name, const std::string& text) {
    // The handle closes on return, so a later open in the same test meets no share conflict from
    // it.
    auto file = fs_.Open(Path(name), {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false});
    file->WriteAt(0, text.data(), static_cast<int64_t>(text.size()));
  }
  std::string Read(IFile& file) {
    std::string text(static_cast<size_t>(file.Size()), '\0');
    // Expects the whole file in one call, since a read may be short only at the end.
    EXPECT_EQ(file.ReadAt(0, text.data(), file.Size()), file.Size());
    return text;
  }

  IFileSystem& fs_ = OsFileSystem();
  std::string dir_;
};

TEST_F(OsFileSystemTest, PositionedReadsAndWrites) {
  auto file = fs_.Open(Path("a.bin"), {TFileAccess::faReadWrite, TFileShare::fsExclusive, true, false});
  // Writing past the end of an empty file makes it 4096 + 3 = 4099 bytes long.
  file->WriteAt(4096, "xyz", 3);
  EXPECT_EQ(file->Size(), 4099);
  char buf[8] = {};
  // Eight bytes are asked for at 4097, but two are left before 4099.
  EXPECT_EQ(file->ReadAt(4097, buf, 8), 2);  // short only at the end
  EXPECT_EQ(std::string(buf, 2), "yz");
  EXPECT_EQ(file->ReadAt(10000, buf, 8), 0);
  EXPECT_EQ(file->ReadAt(0, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));  // the gap reads as zeros
  file->SetSize(8192);
  EXPECT_EQ(file->Size(), 8192);
  file->SetSize(2);
  EXPECT_EQ(file->Size(), 2);
  file->Sync();
  // A negative offset is refused, while one beyond the end just reads nothing.
  EXPECT_THROW(file->ReadAt(-1, buf, 1), EFileError);
}

TEST_F(OsFileSystemTest, MissingFileAndFolderErrorsCarryTheSystemError) {
  // A try block instead of EXPECT_THROW, so that the fields of the error can be checked.
  try {
    fs_.Open(Path("none.hv1"), {TFileAccess::faRead, TFileShare::fsDenyNone, false, false});
    FAIL() << "opened a missing file";
  } catch (const EFileError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_EQ(e.Path(), Path("none.hv1"));
    EXPECT_FALSE(e.SystemText().empty());
  }
  // A folder exists under this name but cannot be opened as a file.
  EXPECT_THROW(fs_.Open(dir_, {TFileAccess::faRead, TFileShare::fsDenyNone, false, false}), EFileError);
  EXPECT_THROW(fs_.RemoveFile(Path("none")), EFileError);
  EXPECT_THROW(fs_.List(Path("nofolder"), "*"), EFileError);
}

TEST_F(OsFileSystemTest, NamesAreFoundWhateverTheirCase) {
  Write("Customer.HV1", "abc");
  auto file = fs_.Open(Path("CUSTOMER.hv1"), {TFileAccess::faRead, TFileShare::fsDenyNone, false, false});
  // The handle reports the name as it stands on disk, not as it was asked for.
  EXPECT_EQ(NameOf(file->Path()), "Customer.HV1");
  EXPECT_EQ(Read(*file), "abc");
  file.reset();
  // Creating under another case replaces the one file instead of adding a second.
  Write("customer.hv1", "de");
  EXPECT_EQ(fs_.List(dir_, "*"), std::vector<std::string>{"Customer.HV1"});
  EXPECT_TRUE(fs_.FileExists(Path("cUsToMeR.Hv1")));
  // Creates both levels in one call.
  fs_.CreateFolder(Path("Sub/Deeper"));
  EXPECT_TRUE(fs_.FolderExists(Path("SUB/deeper")));
  // The folders that exist get their stored spelling; the last part does not exist and stays as
  // given.
  EXPECT_EQ(fs_.ResolveCase(Path("sub/DEEPER/New.txt")), Path("Sub/Deeper/New.txt"));
}

TEST_F(OsFileSystemTest, ListMatchesThePatternAndSkipsFolders) {
  for (const char* name : {"a.hv1", "B.HV1", "c.h$2", "hvTrans.cfg"}) Write(name, "x");
  fs_.CreateFolder(Path("Sub"));
  // Sorted by byte value, so the capital B stands before the small a.
  EXPECT_EQ(fs_.List(dir_, "*.hv1"), (std::vector<std::string>{"B.HV1", "a.hv1"}));
  EXPECT_EQ(fs_.List(dir_, "*.H$2"), std::vector<std::string>{"c.h$2"});
  // The four files, without the subfolder.
  EXPECT_EQ(fs_.List(dir_, "*").size(), 4u);
}

TEST_F(OsFileSystemTest, RenameReplacesTheTargetAndFolderSyncSucceeds) {
  Write("old.tmp", "new");
  Write("Target.cfg", "old");
  // The target differs in case from the existing file, which is replaced and keeps its spelling.
  fs_.Rename(Path("old.tmp"), Path("target.CFG"));
  fs_.SyncFolder(dir_);
  EXPECT_EQ(fs_.List(dir_, "*"), std::vector<std::string>{"Target.cfg"});
  auto file = fs_.Open(Path("target.cfg"), {TFileAccess::faRead, TFileShare::fsDenyNone, false, false});
  EXPECT_EQ(Read(*file), "new");
}

TEST_F(OsFileSystemTest, CreateDoesNotCutAFileItMayNotShare) {
  Write("t.hv1", "keep");
  auto holder = fs_.Open(Path("t.hv1"), {TFileAccess::faReadWrite, TFileShare::fsExclusive, false, false});
  // The create flag empties an existing file, so the share check has to come before the cut. If it
  // came after, the refused open would still have destroyed the contents.
  EXPECT_THROW(fs_.Open(Path("t.hv1"), {TFileAccess::faReadWrite, TFileShare::fsExclusive, true, false}),
               EFileError);
  EXPECT_EQ(Read(*holder), "keep");
}

// A first handle that stays open, a second open against it, and whether that second one must
// succeed.
struct ShareCase {
  TFileAccess first_access;
  TFileShare first_share;
  TFileAccess second_access;
  TFileShare second_share;
  bool allowed;
};

// The check works in both directions. A holder that denies writing blocks a later writer (row 4,
// counted from 0), and a newcomer that denies writing is refused while a writer is open (row 5).
// In row 8 the newcomer is refused even though it only reads, because the holder writes.
const ShareCase kShareCases[] = {
    {TFileAccess::faRead, TFileShare::fsDenyNone, TFileAccess::faReadWrite, TFileShare::fsDenyNone, true},
    {TFileAccess::faReadWrite, TFileShare::fsExclusive, TFileAccess::faRead, TFileShare::fsDenyNone, false},
    {TFileAccess::faRead, TFileShare::fsDenyNone, TFileAccess::faRead, TFileShare::fsExclusive, false},
    {TFileAccess::faRead, TFileShare::fsDenyWrite, TFileAccess::faRead, TFileShare::fsDenyWrite, true},
    {TFileAccess::faRead, TFileShare::fsDenyWrite, TFileAccess::faReadWrite, TFileShare::fsDenyNone, false},
    {TFileAccess::faReadWrite, TFileShare::fsDenyNone, TFileAccess::faRead, TFileShare::fsDenyWrite, false},
    {TFileAccess::faWrite, TFileShare::fsDenyNone, TFileAccess::faRead, TFileShare::fsDenyNone, true},
    {TFileAccess::faReadWrite, TFileShare::fsDenyWrite, TFileAccess::faRead, TFileShare::fsDenyNone, true},
    {TFileAccess::faReadWrite, TFileShare::fsDenyWrite, TFileAccess::faRead, TFileShare::fsDenyWrite, false},
    {TFileAccess::faRead, TFileShare::fsDenyWrite, TFileAccess::faRead, TFileShare::fsDenyNone, true},
};

TEST_F(OsFileSystemTest, ShareModesHoldWithinTheProcess) {
  Write("s.hv1", "x");
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - kShareCases));
    EXPECT_EQ(ShareModesCompatible(c.first_access, c.first_share, c.second_access, c.second_share), c.allowed);
    // Stays open until the end of the loop pass, so the second open meets it.
    auto first = fs_.Open(Path("s.hv1"), {c.first_access, c.first_share, false, false});
    if (c.allowed) {
      EXPECT_NO_THROW(fs_.Open(Path("s.hv1"), {c.second_access, c.second_share, false, false}));
    } else {
      try {
        fs_.Open(Path("s.hv1"), {c.second_access, c.second_share, false, false});
        ADD_FAILURE() << "conflicting open succeeded";
      } catch (const EFileError& e) {
        // A share conflict is reported as EBUSY, which sets it apart from other failures; the
        // child process below relies on this.
        EXPECT_EQ(e.ErrorCode(), EBUSY);
      }
    }
  }
  // Once the holder is gone, the exclusive open succeeds.
  EXPECT_NO_THROW(fs_.Open(Path("s.hv1"), {TFileAccess::faReadWrite, TFileShare::fsExclusive, false, false}));
}

// Another process opens the file in the given mode and reports through its exit status. It is this
// test program started afresh (a forked copy would inherit this process's share registry), told by
// its environment to open the file and exit before any test runs.
const char kChildOpen[] = "HALVO_TEST_CHILD_OPEN";

// Runs while globals are initialized, before main. In a normal run the variable is unset and this
// returns false at once; in the child it ends the process here.
const bool kChildOpenDone = [] {
  const char* request = std::getenv(kChildOpen);
  if (!request) return false;
  int access = 0, share = 0;
  char path[4096] = {};
  // The last field takes the rest of the line, so a path with blanks stays whole, and 4095 leaves
  // room for the closing zero. Exit status 4 marks a malformed request.
  if (std::sscanf(request, "%d %d %4095[^\n]", &access, &share, path) != 3) _exit(4);
  int status = 0;
  try {
    OsFileSystem().Open(path, {static_cast<TFileAccess>(access), static_cast<TFileShare>(share), false, false});
  } catch (const EFileError& e) {
    // Status 0 means opened, 1 a share conflict and 2 some other error.
    status = e.ErrorCode() == EBUSY ? 1 : 2;
  }
  // _exit skips destructors and exit handlers, so nothing of the test program runs in the child.
  _exit(status);
}();

int OpenInChild(const std::string& path, TFileOpenMode mode) {
  std::string request = std::to_string(static_cast<int>(mode.access)) + " " +
                        std::to_string(static_cast<int>(mode.share)) + " " + path;
  pid_t pid = fork();
  // Set after the fork, so the variable exists in the child alone and later tests here are
  // unaffected.
  if (pid == 0) {
    setenv(kChildOpen, request.c_str(), 1);
    // On Linux this path names the running program. execl returns only when it fails, which then
    // gives status 5.
    execl("/proc/self/exe", "/proc/self/exe", static_cast<char*>(nullptr));
    _exit(5);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 3 stands for a child that did not exit normally, for example one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST_F(OsFileSystemTest, ShareModesHoldAgainstAnotherProcess) {
  Write("p.hv1", "x");
  for (const ShareCase& c : kShareCases) {
    if (c.first_access == TFileAccess::faWrite) continue;  // a write-only handle cannot hold read locks
    SCOPED_TRACE(testing::Message() << "case " << (&c - kShareCases));
    auto first = fs_.Open(Path("p.hv1"), {c.first_access, c.first_share, false, false});
    // The parent still holds its handle while the child tries, and waitpid has returned before the
    // handle closes.
    EXPECT_EQ(OpenInChild(Path("p.hv1"), {c.second_access, c.second_share, false, false}), c.allowed ? 0 : 1);
  }
  // With no handle left here, the exclusive open must succeed, which shows that closing releases
  // the locks.
  EXPECT_EQ(OpenInChild(Path("p.hv1"), {TFileAccess::faReadWrite, TFileShare::fsExclusive, false, false}), 0);
}

struct PatternCase {
  const char* name;
  const char* pattern;
  bool matches;
};

TEST(MatchesPattern, WildcardsIgnoreCase) {
  // "abcabd" with "*ab?" needs a second try: the first "ab" takes "c" and leaves "abd" over, so
  // the star has to stretch to the second "ab". A star may match nothing, but a question mark
  // needs exactly one character, so it fails on the empty name.
  const PatternCase cases[] = {
      {"Table.HV1", "*.hv1", true},   {"table.hv1x", "*.hv1", false}, {"a.h$2", "?.H$2", true},
      {"ab.h$2", "?.h$2", false},     {"", "*", true},                {"", "?", false},
      {"abcabd", "*ab?", true},       {"abc", "a*b*c*", true},         {"acb", "a*b*c", false},
      {"hvTrans.cfg", "HVTRANS.CFG", true},
  };
  for (const PatternCase& c : cases)
    EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}

TEST(PathHelpers, SplitAndJoin) {
  EXPECT_EQ(JoinPath("db", "t.hv1"), "db/t.hv1");
  // An existing slash is not doubled, and an empty folder adds none, which would make the path
  // absolute.
  EXPECT_EQ(JoinPath("db/", "t.hv1"), "db/t.hv1");
  EXPECT_EQ(JoinPath("", "t.hv1"), "t.hv1");
  EXPECT_EQ(FolderOf("/db/t.hv1"), "/db");
  // The root keeps its slash; an empty result would mean a relative name.
  EXPECT_EQ(FolderOf("/t.hv1"), "/");
  EXPECT_EQ(FolderOf("t.hv1"), "");
  EXPECT_EQ(NameOf("/db/t.hv1"), "t.hv1");
}

TEST(PackedFileStamp, PacksTheLocalDateAndTime) {
  // The stamp uses local time, so the zone is fixed to make the numbers below hold on each
  // machine. tzset makes the C library read the new value.
  setenv("TZ", "UTC0", 1);
  tzset();
  // Years count from 1980, so 2026 is stored as 46 from bit 25 up, with the month from bit 21 and
  // the day from bit 16.
  EXPECT_EQ(PackedFileStamp(1767225600), 46u << 25 | 1u << 21 | 1u << 16);  // 2026-01-01 00:00:00
  // The hour starts at bit 11, the minute at bit 5, and 59 seconds become 59 / 2 = 29.
  EXPECT_EQ(PackedFileStamp(1767225600 + 13 * 3600 + 45 * 60 + 59),
            46u << 25 | 1u << 21 | 1u << 16 | 13u << 11 | 45u << 5 | 29u);  // seconds count in twos
  EXPECT_EQ(PackedFileStamp(0), 0u);  // before 1980
}

TEST_F(OsFileSystemTest, ModifiedTimeIsWhenTheFileWasWritten) {
  Write("t.hv1", "x");
  int64_t now = static_cast<int64_t>(time(nullptr));
  // Allows a minute of difference between the file's time and the clock.
  EXPECT_LE(std::abs(fs_.ModifiedTime(Path("t.hv1")) - now), 60);
  EXPECT_THROW(fs_.ModifiedTime(Path("missing.hv1")), EFileError);
}

TEST(PathHelpers, NormalizeAndContain) {
  struct Case {
    const char* path;
    const char* normal;
  };
  // Going up from the root stays at the root, but a relative path keeps the steps that lead above
  // its start: "a/b/../../.." ends as "..". When nothing is left, the result is "." and not empty.
  const Case normal[] = {{"/db/./t.hv1", "/db/t.hv1"}, {"/db//sub/../t.hv1", "/db/t.hv1"}, {"/../x", "/x"},
                         {"a/b/../../..", ".."},        {"../a/./b/", "../a/b"},             {"", "."},
                         {"/", "/"},                    {"a/..", "."}};
  for (const Case& c : normal) EXPECT_EQ(NormalizePath(c.path), c.normal) << c.path;

  struct Inside {
    const char* path;
    const char* folder;
    bool inside;
  };
  // Paths are normalized before they are compared, so "/db/../etc/passwd" is outside. "/dbx"
  // begins with the same letters as "/db" but is another folder, which a plain prefix test would
  // miss. The folder counts as inside itself, and an empty folder means the current one.
  const Inside inside[] = {{"/db/t.dat", "/db", true},        {"/db", "/db/", true},
                           {"/dbx/t.dat", "/db", false},      {"/db/../etc/passwd", "/db", false},
                           {"/etc/passwd", "/db", false},     {"/db/a/../b", "/db", true},
                           {"sub/t.dat", "", true},           {"../t.dat", ".", false},
                           {"/t.dat", "/", true},             {"db/../../t.dat", "db", false}};
  for (const Inside& c : inside) EXPECT_EQ(IsPathInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST_F(OsFileSystemTest, RealPathFollowsLinksOfTheExistingPart) {
  // The process number keeps test runs at the same time from sharing this folder.
  std::string outside = fs_.TempFolder() + "/halvo_fs_outside_" + std::to_string(::getpid());
  fs_.CreateFolder(outside);
  ASSERT_EQ(::symlink(outside.c_str(), Path("away").c_str()), 0);
  // The temporary folder may itself be reached through a link, so results are compared with
  // resolved paths.
  std::string real_dir = fs_.RealPath(dir_);
  std::string real_outside = fs_.RealPath(outside);
  EXPECT_EQ(fs_.RealPath(Path("away/file.dat")), JoinPath(real_outside, "file.dat"));
  // The link is followed before the missing part is worked out, so the result lies in the outside
  // folder although the text starts in dir_.
  EXPECT_FALSE(IsPathInside(fs_.RealPath(Path("away/missing/../file.dat")), real_dir));
  // Parts that do not exist cannot be resolved on disk; their dots are removed from the text
  // alone.
  EXPECT_EQ(fs_.RealPath(Path("missing/./deeper/../x.dat")), JoinPath(real_dir, "missing/x.dat"));
  EXPECT_TRUE(IsPathInside(fs_.RealPath(Path("plain.dat")), real_dir));
  ::unlink(Path("away").c_str());
  fs_.RemoveFolder(outside);
}

TEST(SystemInfo, MachineFactsArePlausible) {
  // The bound is 64 MiB, low enough for an ordinary machine to pass.
  EXPECT_GT(PhysicalMemory(), int64_t{64} << 20);
  EXPECT_LE(AvailablePhysicalMemory(), PhysicalMemory());
  EXPECT_GT(OsFileSystem().FreeSpace(OsFileSystem().TempFolder()), 0);
  EXPECT_TRUE(OsFileSystem().FolderExists(OsFileSystem().TempFolder()));
}

}  // namespace
}  // namespace halvo
