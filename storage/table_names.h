// How a table's files are named in its folder: the main file is "<folder>/<table name>.<extension>"
// with the engine's table extension (default "hv1"), and every further file of the dictionary's files
// descriptor is "<folder>/<table name>.<its own extension>". Table names are found whatever their case
// on disk. Names come from clients, so a name that is not a plain file name is refused before it is
// joined to a folder.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "storage/data_dictionary.h"

namespace halvo {

constexpr char kDefaultTableExtension[] = "hv1";

// Raises EhvBaseException unless name can stand as the name part of a file in the folder: 10024
// "Table does not exist." for an empty name, 10039 "Invalid table name." for a name longer than 128
// characters, "." or "..", or one holding a path separator, a child separator ":" or a control
// character. Every name the engine's own table name rules allow passes.
void CheckTableFileName(const std::string& name);

class ThvTableFileNames {
 public:
  // Raises 10042 "Invalid file extension." for an extension that IsValidFileExtension refuses.
  explicit ThvTableFileNames(const std::string& extension = kDefaultTableExtension);

  const std::string& TableExtension() const { return extension_; }
  void SetTableExtension(const std::string& extension);

  // The table's main file. Raises as CheckTableFileName.
  std::string MainFile(const std::string& folder, const std::string& table) const;
  // Every file of the table, in file number order (file 0 is the main file). A further file whose
  // extension is the table extension would be the main file itself: refused with 10009.
  std::vector<std::string> Files(const std::string& folder, const std::string& table,
                                 const ThvDataDictionary& dictionary) const;
  // The main file as it lies on disk (in its own case), or "" when the table has none.
  std::string FindMainFile(IFileSystem& file_system, const std::string& folder, const std::string& table) const;
  // The names of the tables in folder: the files with the table extension, without it, sorted.
  // Files whose names could not be opened as tables are left out.
  std::vector<std::string> ListTables(IFileSystem& file_system, const std::string& folder) const;

 private:
  std::string extension_;
};

}  // namespace halvo
