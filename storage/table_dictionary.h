// A table file together with its data dictionary: creating a table's main file from a dictionary and
// reading the dictionary of an existing one.
#pragma once

#include "storage/block_access.h"
#include "storage/data_dictionary.h"

namespace halvo {

// Checks the dictionary (with upgrade), lets the record engine choose the block size, creates the file
// with its header and the sections of the stream, record, BLOB and auto-increment engines, and stores the
// dictionary, all in one committed transaction.
void CreateTableFile(ThvBaseFile& file, ThvBufferManager& manager, ThvDataDictionary& dictionary);

// Reads and checks the dictionary stored in an open table file.
ThvDataDictionary ReadTableDictionary(ThvBaseFile& file, ThvBufferManager& manager,
                                      ThvBaseTransaction* transaction = nullptr);

}  // namespace halvo
