/*
 * Turns a folder and a table name into the paths of the table's files. MainFile checks the name
 * and joins it; Files and FindMainFile start from MainFile and so raise the same exceptions before
 * they go to the dictionary or the disk. ListTables goes the other way, from file names to table
 * names, with the check as a filter. They share the main extension, which is validated when it is
 * set and used as it is afterwards.
 */
#include "storage/table_names.h"

#include <strings.h>

#include "storage/engine_error.h"

namespace halvo {

namespace {

constexpr size_t kMaxTableName = 128;

[[noreturn]] void InvalidName(const std::string& why) {
  throw EhvBaseException(hverr::kInvalidTableName, Format("%s %s", kOrgMessage, why.c_str()));
}

std::string WithExtension(const std::string& folder, const std::string& table, const std::string& extension) {
  return JoinPath(folder, table + "." + extension);
}

}  // namespace

void CheckTableFileName(const std::string& name) {
  if (name.empty()) throw EhvBaseException(hverr::kTableNotFound, Format("%s Empty string is not allowed.", kOrgMessage));
  if (name.size() > kMaxTableName) InvalidName("Maximum length of 128 characters has been exceeded.");
  if (name == "." || name == "..") InvalidName("\"" + name + "\" does not name a table.");
  for (char c : name) {
    // Where char is signed, a byte from 0x80 up would be negative, compare below 0x20 and be
    // refused. With the cast, UTF-8 names pass.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) InvalidName(Format("#%d is not a valid character.", byte));
    if (c == '/' || c == '\\') InvalidName(Format("\"%c\" is not a valid character.", c));
    if (c == ':') InvalidName("Child name separators \":\" are not allowed.");
  }
}

ThvTableFileNames::ThvTableFileNames(const std::string& extension) { SetTableExtension(extension); }

void ThvTableFileNames::SetTableExtension(const std::string& extension) {
  if (!IsValidFileExtension(extension)) throw EhvBaseException(hverr::kInvalidFileExtension);
  // Reached only with a valid extension, so a refused one leaves the old value in place.
  extension_ = extension;
}

std::string ThvTableFileNames::MainFile(const std::string& folder, const std::string& table) const {
  CheckTableFileName(table);
  return WithExtension(folder, table, extension_);
}

std::vector<std::string> ThvTableFileNames::Files(const std::string& folder, const std::string& table,
                                                  const ThvDataDictionary& dictionary) const {
  std::vector<std::string> paths{MainFile(folder, table)};
  for (size_t i = 1; i < dictionary.files.size(); ++i) {
    const std::string& extension = dictionary.files[i].extension;
    if (!IsValidFileExtension(extension))
      throw EhvDataDictionaryException(hverr::kInvalidFileExtension,
                                       Format("Invalid file extension: \"%s\"", extension.c_str()));
    // Case is ignored because "HV1" and "hv1" would be one file on a file system that ignores
    // case.
    if (strcasecmp(extension.c_str(), extension_.c_str()) == 0)
      throw EhvDataDictionaryException(hverr::kNameNotUnique,
                                       Format("Duplicated file extension: \"%s\"", extension.c_str()));
    paths.push_back(WithExtension(folder, table, extension));
  }
  return paths;
}

std::string ThvTableFileNames::FindMainFile(IFileSystem& file_system, const std::string& folder,
                                            const std::string& table) const {
  std::string path = file_system.ResolveCase(MainFile(folder, table));
  return file_system.FileExists(path) ? path : "";
}

std::vector<std::string> ThvTableFileNames::ListTables(IFileSystem& file_system, const std::string& folder) const {
  std::vector<std::string> tables;
  for (const std::string& name : file_system.List(folder, "*." + extension_)) {
    // Drops the dot as well: "orders.hv1" keeps 10 - 3 - 1 = 6 characters. ".hv1" gives an empty
    // name, which the check refuses.
    std::string table = name.substr(0, name.size() - extension_.size() - 1);
    try {
      CheckTableFileName(table);
    } catch (const EhvBaseException&) {
      continue;  // not a name a client could open: no table of ours
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

}  // namespace halvo
