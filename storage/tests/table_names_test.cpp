/*
 * Exercises the checks that stand between a table name and a path on disk. Names and extensions go
 * in as plain strings, and the tests compare the engine code raised, part of its message, or the
 * path built. Building paths needs no file system. Only the last test creates files, on the
 * in-memory fault file system, to show how a lookup matches what is there.
 */
#include "storage/table_names.h"

#include <gtest/gtest.h>

#include "platform/fault_file_system.h"
#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;

TEST(TableNames, NamesThatAreNotPlainFileNamesAreRefused) {
  struct Case {
    std::string name;
    int32_t code;
    const char* message;
  };
  // The message column holds a part that must occur in the raised text, not the whole text. The
  // empty name has its own code, unlike the malformed ones. The name with a zero byte passes its
  // length, 5, because a plain literal would end at "nul" and be accepted.
  const Case cases[] = {
      {"", hverr::kTableNotFound, "Table does not exist. Empty string is not allowed."},
      {"..", hverr::kInvalidTableName, "Invalid table name. \"..\" does not name a table."},
      {".", hverr::kInvalidTableName, "\".\" does not name a table."},
      {"../etc/passwd", hverr::kInvalidTableName, "\"/\" is not a valid character."},
      {"a\\b", hverr::kInvalidTableName, "\"\\\" is not a valid character."},
      {"/abs", hverr::kInvalidTableName, "\"/\" is not a valid character."},
      {"tab\ncr", hverr::kInvalidTableName, "#10 is not a valid character."},
      {std::string("nul\0x", 5), hverr::kInvalidTableName, "#0 is not a valid character."},
      {"del\x7F", hverr::kInvalidTableName, "#127 is not a valid character."},
      {"parent:child", hverr::kInvalidTableName, "Child name separators \":\" are not allowed."},
      {std::string(129, 'a'), hverr::kInvalidTableName, "Maximum length of 128 characters has been exceeded."},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { CheckTableFileName(c.name); }, &message), c.code) << c.name;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // Every character the engine's table name rules allow stands in a file name.
  for (const char* good : {"Customers", "a.b", "...", "#temp", "x y", "@!#$%&()+-.[]^_{}~", "$SQL$VIEWS"})
    EXPECT_EQ(CodeOf([&] { CheckTableFileName(good); }), 0) << good;
  // Together with the 129-character case above, this pins the limit: 128 characters pass, one more
  // is refused.
  EXPECT_EQ(CodeOf([&] { CheckTableFileName(std::string(128, 'a')); }), 0);
}

TEST(TableNames, TableExtensionNamesTheMainFileAndIsChecked) {
  ThvTableFileNames names;
  EXPECT_EQ(names.TableExtension(), "hv1");
  EXPECT_EQ(names.MainFile("/db/sales", "Orders"), "/db/sales/Orders.hv1");
  names.SetTableExtension("dat");
  // A folder that already ends in a slash gets no second one.
  EXPECT_EQ(names.MainFile("/db/sales/", "Orders"), "/db/sales/Orders.dat");
  for (const char* bad : {"", "a.b", "x/y", "..", "toolongtoolongtoolongtoolongtoolo", "h v"}) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { names.SetTableExtension(bad); }, &message), hverr::kInvalidFileExtension) << bad;
    EXPECT_NE(message.find("Invalid file extension."), std::string::npos) << message;
    // A refused extension must leave the earlier one in force, so "dat" survives each failed call.
    EXPECT_EQ(names.TableExtension(), "dat");
  }
  EXPECT_EQ(CodeOf([] { ThvTableFileNames bad("../x"); }), hverr::kInvalidFileExtension);
  EXPECT_EQ(CodeOf([&] { names.MainFile("/db", "../../etc/passwd"); }), hverr::kInvalidTableName);
}

TEST(TableNames, FurtherFilesTakeTheirOwnExtensions) {
  ThvDataDictionary dictionary;
  dictionary.AddFile("idx", "Indices");
  dictionary.AddFile("blb", "BLOBs");
  ThvTableFileNames names;
  EXPECT_EQ(names.Files("/db", "T", dictionary),
            (std::vector<std::string>{"/db/T.hv1", "/db/T.idx", "/db/T.blb"}));
  // A further file named like the main file would share its path: both would write the same file.
  names.SetTableExtension("IDX");
  std::string message;
  // "IDX" collides with the dictionary's "idx", so the comparison ignores case; the message quotes
  // the dictionary's spelling.
  EXPECT_EQ(CodeOf([&] { names.Files("/db", "T", dictionary); }, &message), hverr::kNameNotUnique);
  EXPECT_NE(message.find("Duplicated file extension: \"idx\""), std::string::npos) << message;
  // An extension damaged after the dictionary was checked never becomes part of a path.
  names.SetTableExtension("hv1");
  // Index 2 is "blb": the main file's entry comes before the two added ones.
  dictionary.files[2].extension = "x/../../y";
  EXPECT_EQ(CodeOf([&] { names.Files("/db", "T", dictionary); }), hverr::kInvalidFileExtension);
}

TEST(TableNames, TablesAreFoundWhateverTheirCase) {
  TFaultFileSystem fs;
  fs.CreateFolder("/db");
  // "/db/.hv1" has the right extension but no name before it, so the listing below must leave it
  // out.
  for (const char* file : {"/db/Orders.HV1", "/db/customers.hv1", "/db/notes.txt", "/db/.hv1", "/db/Orders.idx"})
    fs.Open(file, {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false});
  ThvTableFileNames names;
  EXPECT_EQ(names.FindMainFile(fs, "/db", "ORDERS"), "/db/Orders.HV1");
  EXPECT_EQ(names.FindMainFile(fs, "/db", "Customers"), "/db/customers.hv1");
  // A well-formed name without a file gives an empty path, whereas a malformed name raises.
  EXPECT_EQ(names.FindMainFile(fs, "/db", "Missing"), "");
  EXPECT_EQ(CodeOf([&] { names.FindMainFile(fs, "/db", "../db/Orders"); }), hverr::kInvalidTableName);
  EXPECT_EQ(names.ListTables(fs, "/db"), (std::vector<std::string>{"Orders", "customers"}));
}

}  // namespace
}  // namespace halvo
