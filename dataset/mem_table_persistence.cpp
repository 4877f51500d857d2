// Keeping a memory table in a file between openings.
#include "dataset/mem_table.h"
#include "dataset/stream_format.h"
#include "platform/file_stream.h"

namespace halvo {

namespace {

// The path with its extension (the part of the name from the last ".") replaced by ext.
std::string WithExtension(const std::string& path, const std::string& ext) {
  // The dot is looked for in the file name alone, so one in a folder name is left as it is. For
  // "orders.dat", both "bak" and ".bak" give "orders.bak", and an empty ext just drops the old
  // one.
  std::string name = NameOf(path);
  size_t dot = name.rfind('.');
  std::string stem = path.substr(0, path.size() - name.size()) + (dot == std::string::npos ? name : name.substr(0, dot));
  if (!ext.empty() && ext[0] != '.') return stem + "." + ext;
  return stem + ext;
}

}  // namespace

void TjexCustomMemTable::LoadPersistent() {
  if (!PersistentFormat) throw EMemTableError("No format specified.");
  IFileSystem& fs = FileSystem ? *FileSystem : OsFileSystem();
  TFileOpenMode mode;
  mode.access = TFileAccess::faRead;
  mode.share = TFileShare::fsDenyWrite;
  TFileStream stream(fs, PersistentFile, mode);
  // Loading may close and reopen the table. The flag makes OpenCompleted return early then, so it
  // does not start a second load.
  persistent_busy_ = true;
  try {
    LoadFromStreamViaFormat(stream, PersistentFormat);
  } catch (...) {
    persistent_busy_ = false;
    throw;
  }
  persistent_busy_ = false;
}

void TjexCustomMemTable::SavePersistent() {
  if (!PersistentFormat) throw EMemTableError("No format specified.");
  IFileSystem& fs = FileSystem ? *FileSystem : OsFileSystem();
  // Data goes to a temporary file first, so a failed write leaves the existing file as it was.
  std::string temp = WithExtension(PersistentFile, ".$$$");
  {
    TFileOpenMode mode;
    mode.access = TFileAccess::faWrite;
    mode.share = TFileShare::fsExclusive;
    mode.create = true;
    TFileStream stream(fs, temp, mode);
    persistent_busy_ = true;
    try {
      SaveToStreamViaFormat(stream, PersistentFormat);
      // The contents are flushed before the renames, and the inner block closes the stream so that
      // the file can be renamed.
      stream.File().Sync();
    } catch (...) {
      persistent_busy_ = false;
      throw;
    }
    persistent_busy_ = false;
  }
  if (fs.FileExists(PersistentFile)) {
    if (PersistentBackup) {
      std::string backup = WithExtension(PersistentFile, PersistentBackupExt);
      // Only one backup is kept, and the old one makes way for the new name.
      if (fs.FileExists(backup)) fs.RemoveFile(backup);
      fs.Rename(PersistentFile, backup);
    } else {
      fs.RemoveFile(PersistentFile);
    }
  }
  fs.Rename(temp, PersistentFile);
  fs.SyncFolder(FolderOf(PersistentFile).empty() ? "." : FolderOf(PersistentFile));
}

void TjexCustomMemTable::OpenCompleted() {
  // Each opening may be saved once again.
  persistent_saved_ = false;
  if (persistent_busy_ || !Persistent || PersistentFile.empty() || !PersistentFormat) return;
  IFileSystem& fs = FileSystem ? *FileSystem : OsFileSystem();
  // A missing file is no error, as nothing has to be loaded then.
  if (!fs.FileExists(PersistentFile)) return;
  LoadPersistent();
  First();
}

void TjexCustomMemTable::ClosePending() {
  // A format that rebuilds the columns closes the table while it loads; that close saves nothing.
  if (persistent_busy_ || persistent_saved_ || !Persistent || PersistentFile.empty() || !PersistentFormat) return;
  if (table_state_ == TjexTableState::mtstLoading) return;
  SavePersistent();
  // Set only after a successful save, so a failed one can be tried again at the next close.
  persistent_saved_ = true;
}

}  // namespace halvo
