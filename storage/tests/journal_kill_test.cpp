// The real crash test: a child process (this test program started again with HALVO_CRASH_CHILD set)
// runs fail-safe transactions on a folder of two tables and reports every commit that returned to the
// parent through a pipe; the parent kills it with SIGKILL at a random moment, opens the folder
// (which recovers it), and checks that every acknowledged transaction is there whole and that no
// other one is there in part. HALVO_CRASH_CYCLES sets the number of cycles (a few by default).
//
// Transaction k writes the tag k into block 0 of table a (the counter), into block j of table a when
// (k + j) % 3 != 0 and into block j of table b when (k + j) % 2 == 0; in the records of table a it
// inserts the records 8k .. 8k + 7, rewrites those of transaction k - 1 and deletes those of
// transaction k - 4; and in table b it writes BLOB k (of a length set by k, over several blocks),
// rewrites the start of BLOB k - 1 and deletes BLOB k - 3; record 8k holds the number of BLOB k. So
// blocks are allocated, freed and reused all the time, and after k transactions every block's tag,
// every record and every live BLOB is known: anything else shows a commit that is there only in part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <map>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "folder_fixture.h"
#include "platform/child_process.h"
#include "storage/engine_error.h"
#include "storage/blob_engine.h"
#include "storage/journal_engine.h"
#include "storage/record_engine_registry.h"

namespace halvo {
namespace {

using testing_support::TFolder;

constexpr size_t kBlocksA = 6;
constexpr size_t kBlocksB = 4;
const char* const kClasses[] = {"Thv1xRollbackJournalEngine", "Thv1xCommitJournalEngine", "Thv1xJournalEngine"};

bool WritesA(uint64_t k, size_t j) { return j == 0 || (k + j) % 3 != 0; }
bool WritesB(uint64_t k, size_t j) { return (k + j) % 2 == 0; }

// The tag of a block after n transactions: the last k <= n that wrote it (0 for none).
uint64_t Expected(uint64_t n, bool table_a, size_t j) {
  for (uint64_t k = n; k > 0 && k + 2 > n; --k)
    if (table_a ? WritesA(k, j) : WritesB(k, j)) return k;
  return 0;
}

// BLOB k: its bytes when written in version k, and after transaction k + 1 rewrote its start.
uint64_t BlobLength(uint64_t k) { return 1000 + (k * 7919) % 30000; }
constexpr uint64_t kBlobRewrite = 5000;
uint8_t BlobByte(uint64_t k, uint64_t version, uint64_t i) { return static_cast<uint8_t>(k * 17 + version * 5 + i % 251); }
std::vector<uint8_t> Blob(uint64_t k, bool rewritten) {
  std::vector<uint8_t> bytes(BlobLength(k));
  for (uint64_t i = 0; i < bytes.size(); ++i) bytes[i] = BlobByte(k, rewritten && i < kBlobRewrite ? k + 1 : k, i);
  return bytes;
}

std::unique_ptr<ThvBaseBlobEngine> Blobs(TFolder& folder) {
  ThvDataDictionary dictionary = ReadTableDictionary(folder.File(1), folder.Manager());
  if (!dictionary.blob) throw Exception("table b has no BLOB descriptor");
  return ThvBlobEngineRegistry::Global().Make(folder.Access(1), *dictionary.blob);
}

constexpr uint64_t kRecordsPerTransaction = 8;
constexpr int32_t kRecordLength = 200;

ThvDataDictionary RecordDictionary() {
  ThvDataDictionary d;
  d.AddField("Data", "", ThvFieldType::hvtByteArray, kRecordLength - 4);
  return d;
}

// Record id in version v, with a BLOB number, then a fill made of all three.
std::vector<uint8_t> Record(uint64_t id, uint64_t version, uint64_t blob) {
  std::vector<uint8_t> record(kRecordLength);
  PutU64(record.data(), id);
  PutU64(record.data() + 8, version);
  PutU64(record.data() + 16, blob);
  for (size_t i = 24; i < record.size(); ++i) record[i] = static_cast<uint8_t>(id * 13 + version * 7 + blob + i);
  return record;
}

// The live records after n transactions: id -> version.
std::map<uint64_t, uint64_t> ExpectedRecords(uint64_t n) {
  std::map<uint64_t, uint64_t> records;
  // Transaction k's records live until transaction k + 4 deletes them; k + 1 rewrote them.
  for (uint64_t k = n > 4 ? n - 3 : 1; k <= n; ++k)
    for (uint64_t r = 0; r < kRecordsPerTransaction; ++r)
      records[k * kRecordsPerTransaction + r] = k < n ? k + 1 : n;
  return records;
}

std::unique_ptr<ThvBaseRecordEngine> Records(TFolder& folder) {
  return CreateRecordEngine(folder.Access(0), ReadTableDictionary(folder.File(0), folder.Manager()));
}

struct TFoundRecord {
  ThvRecordRef ref;
  uint64_t version;
  uint64_t blob;
};

// The table's records by id; a record that is not whole counts under id 0.
std::map<uint64_t, TFoundRecord> WalkRecords(ThvBaseRecordEngine& records) {
  std::map<uint64_t, TFoundRecord> found;
  std::vector<uint8_t> image(kRecordLength);
  for (ThvRecordRef ref = records.Next(nullptr, 0, image.data()); ref != 0; ref = records.Next(nullptr, ref, image.data())) {
    uint64_t id = GetU64(image.data()), version = GetU64(image.data() + 8), blob = GetU64(image.data() + 16);
    found[image == Record(id, version, blob) ? id : 0] = {ref, version, blob};
    if (found.size() > 10000) break;  // a chain that does not end
  }
  return found;
}

std::vector<uint32_t> ParseList(const std::string& text) {
  std::vector<uint32_t> numbers;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) numbers.push_back(static_cast<uint32_t>(std::stoul(item)));
  return numbers;
}

std::string JoinList(const std::vector<uint32_t>& numbers) {
  std::string text;
  for (uint32_t n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

// The child: runs transactions until it is killed.
[[noreturn]] void RunChild(const char* folder_path) {
  int status = 0;
  try {
    SetJournalEngineClass(std::getenv("HALVO_CRASH_CLASS") ? std::getenv("HALVO_CRASH_CLASS") : kClasses[0]);
    std::vector<uint32_t> a = ParseList(std::getenv("HALVO_CRASH_A"));
    std::vector<uint32_t> b = ParseList(std::getenv("HALVO_CRASH_B"));
    TFolder folder(OsFileSystem(), folder_path);
    folder.Open();
    uint64_t n = folder.Read(0, a[0]);
    std::unique_ptr<ThvBaseRecordEngine> records = Records(folder);
    std::unique_ptr<ThvBaseBlobEngine> blobs = Blobs(folder);
    std::map<uint64_t, TFoundRecord> found = WalkRecords(*records);
    WriteToParentPipe("ready\n");
    for (int i = 0; i < 1000000; ++i) {
      ++n;
      ThvBaseTransaction t(folder.Manager(), false);
      folder.Mgr().MakeFailSafe(t);
      for (size_t j = 0; j < a.size(); ++j)
        if (WritesA(n, j)) folder.Write(0, a[j], t, static_cast<uint32_t>(n));
      for (size_t j = 0; j < b.size(); ++j)
        if (WritesB(n, j)) folder.Write(1, b[j], t, static_cast<uint32_t>(n));
      ThvBlobNumber blob = blobs->CreateBlob(t);
      std::vector<uint8_t> bytes = Blob(n, false);
      blobs->Write(t, blob, 0, bytes.size(), bytes.data());
      if (auto it = found.find((n - 1) * kRecordsPerTransaction); n > 1 && it != found.end()) {
        std::vector<uint8_t> start = Blob(n - 1, true);
        blobs->Write(t, it->second.blob, 0, std::min<uint64_t>(kBlobRewrite, start.size()), start.data());
      }
      if (auto it = found.find((n - 3) * kRecordsPerTransaction); n > 3 && it != found.end())
        blobs->DeleteBlob(t, it->second.blob);
      std::map<uint64_t, TFoundRecord> inserted;
      for (uint64_t r = 0; r < kRecordsPerTransaction; ++r) {
        uint64_t id = n * kRecordsPerTransaction + r;
        uint64_t blob_of = r == 0 ? blob : 0;
        inserted[id] = {records->Insert(t, Record(id, n, blob_of).data()), n, blob_of};
        if (auto it = found.find(id - kRecordsPerTransaction); it != found.end()) {
          records->Update(t, it->second.ref, Record(it->first, n, it->second.blob).data());
          it->second.version = n;
        }
        if (auto it = found.find(id - 4 * kRecordsPerTransaction); it != found.end()) {
          records->Delete(t, it->second.ref);
          found.erase(it);
        }
      }
      folder.Manager().Commit(t, false);
      records->EndTransaction();
      blobs->EndTransaction();
      found.insert(inserted.begin(), inserted.end());
      WriteToParentPipe(std::to_string(n) + "\n");
    }
  } catch (const std::exception& e) {
    WriteToParentPipe(std::string("error ") + e.what() + "\n");
    status = 1;
  }
  std::_Exit(status);
}

// Runs before the test framework starts: in the child, the test program is only the child.
const bool kIsChild = [] {
  if (const char* folder = std::getenv("HALVO_CRASH_CHILD")) RunChild(folder);
  return false;
}();

TEST(JournalKillTest, AcknowledgedCommitsSurviveSigkillAndNoOtherIsThereInPart) {
  ASSERT_FALSE(kIsChild);
  int cycles = 5;
  if (const char* text = std::getenv("HALVO_CRASH_CYCLES")) cycles = std::max(1, std::atoi(text));
  IFileSystem& fs = OsFileSystem();
  std::string folder_path = JoinPath(fs.TempFolder(), "journal-kill-" + std::to_string(::getpid()));
  std::vector<uint32_t> a, b;
  {
    TFolder folder(fs, folder_path);
    folder.SetDictionary(0, RecordDictionary());
    folder.Create();
    ThvBaseTransaction t(folder.Manager(), false);
    for (size_t j = 0; j < kBlocksA; ++j) a.push_back(folder.Allocate(0, t, 0));
    for (size_t j = 0; j < kBlocksB; ++j) b.push_back(folder.Allocate(1, t, 0));
    folder.Manager().Commit(t, true);
  }
  uint32_t seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  uint64_t acknowledged = 0, total_acknowledged = 0;
  int replayed = 0, dropped = 0, failures = 0, lock_checks = 0;
  for (int cycle = 0; cycle < cycles && failures == 0; ++cycle) {
    SCOPED_TRACE(::testing::Message() << "cycle " << cycle);
    {
      TChildProcess child({TChildProcess::SelfExecutable()},
                          {"HALVO_CRASH_CHILD=" + folder_path, "HALVO_CRASH_A=" + JoinList(a),
                           "HALVO_CRASH_B=" + JoinList(b), std::string("HALVO_CRASH_CLASS=") + kClasses[cycle % 3]});
      std::string line;
      auto take = [&](int timeout_ms) {
        if (!child.ReadLine(line, timeout_ms)) return false;
        if (line.rfind("error", 0) == 0) {
          ADD_FAILURE() << "child: " << line;
          ++failures;
          return false;
        }
        if (line != "ready") {
          uint64_t n = std::stoull(line);
          EXPECT_EQ(n, acknowledged + 1);
          acknowledged = n;
          ++total_acknowledged;
        }
        return true;
      };
      if (random() % 10 == 0) {
        // Now and then the child dies while it starts, perhaps while it recovers the folder.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
      } else {
        bool ready = child.ReadLine(line, 60000) && line == "ready";
        EXPECT_TRUE(ready) << line;
        if (!ready) ++failures;
        if (ready && cycle % 10 == 0) {
          // A second process cannot take the folder of a live one.
          ThvBufferManager manager;
          int32_t code = 0;
          try {
            ThvServerTransactionMgr mgr(&fs, folder_path, manager);
          } catch (const EhvBaseException& e) {
            code = e.Code();
          }
          EXPECT_EQ(code, hverr::kCannotAccessFile);
          ++lock_checks;
        }
        for (uint32_t wanted = random() % 12; ready && wanted > 0; --wanted)
          if (!take(60000)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      }
      child.Kill();
      while (take(1000)) {
      }  // what the child wrote before it died was acknowledged
      child.Wait();
    }
    TFolder folder(fs, folder_path);
    try {
      folder.Open();
    } catch (const Exception& e) {
      ADD_FAILURE() << "the folder does not open: " << e.what();
      ++failures;
      break;
    }
    replayed += folder.Mgr().Recovery().applied > 0;
    dropped += folder.Mgr().Recovery().incomplete > 0;
    uint64_t n = folder.Read(0, a[0]);
    EXPECT_TRUE(n == acknowledged || n == acknowledged + 1) << n << " after " << acknowledged;
    bool whole = true;
    for (size_t j = 0; j < a.size(); ++j) whole = whole && folder.Read(0, a[j]) == Expected(n, true, j);
    for (size_t j = 0; j < b.size(); ++j) whole = whole && folder.Read(1, b[j]) == Expected(n, false, j);
    std::map<uint64_t, uint64_t> records;
    {
      std::unique_ptr<ThvBaseRecordEngine> engine = Records(folder);
      std::unique_ptr<ThvBaseBlobEngine> blobs = Blobs(folder);
      std::map<uint64_t, TFoundRecord> found = WalkRecords(*engine);
      EXPECT_EQ(engine->RecordCount(nullptr), found.size());
      for (const auto& [id, record] : found) {
        records[id] = record.version;
        uint64_t k = id / kRecordsPerTransaction;
        if (id % kRecordsPerTransaction != 0 || k + 2 < n) continue;
        // BLOB k is alive: whole, and rewritten at its start when transaction k + 1 is there.
        TMemoryStream bytes;
        blobs->Read(nullptr, record.blob, 0, BlobLength(k) + 10, bytes);
        if (bytes.Bytes() != Blob(k, k < n)) {
          ADD_FAILURE() << "BLOB " << k << " after transaction " << n << " is not as written";
          whole = false;
        }
      }
    }
    whole = whole && records == ExpectedRecords(n);
    EXPECT_TRUE(whole) << "transaction " << n << " is there only in part";
    std::string problems = folder.Problems();
    EXPECT_EQ(problems, "");
    if (!whole || !problems.empty() || (n != acknowledged && n != acknowledged + 1)) ++failures;
    acknowledged = n;
  }
  std::printf("crash cycles %d, commits acknowledged %llu, recoveries that replayed a journal %d, that removed an "
              "incomplete one %d, lock checks %d, failures %d\n",
              cycles, static_cast<unsigned long long>(total_acknowledged), replayed, dropped, lock_checks, failures);
  ::testing::Test::RecordProperty("commits_acknowledged", static_cast<int>(total_acknowledged));
  ::testing::Test::RecordProperty("recoveries_replayed", replayed);
  EXPECT_EQ(failures, 0);
  for (const std::string& name : fs.List(folder_path, "*")) fs.RemoveFile(JoinPath(folder_path, name));
  fs.RemoveFolder(folder_path);
}

}  // namespace
}  // namespace halvo
