// The inspector's look at a table's BLOBs: for every record's BLOB field that holds a BLOB number, the
// number, the kind of its root and its length; and a check that each number names a live root of a
// known kind whose tree is consistent (kinds, item lengths, end offsets) and that no two fields hold the
// same BLOB nor two BLOBs the same heap item; heap items that no record's BLOB reaches are listed as
// lost space. Damage is reported, never raised.
#pragma once

#include "storage/buffer_manager.h"
#include "storage/data_dictionary.h"
#include "storage/table_check.h"

namespace halvo {

void CheckTableBlobs(ThvBaseFile& file, ThvBufferManager& manager, const ThvDataDictionary& dictionary,
                     ThvTableReport& report);

}  // namespace halvo
