// The key violation error (9729): "Key violation." and detail lines naming the operation, the file,
// the index, the key as text and the record reference.
#pragma once

#include <cstdint>
#include <string>

namespace halvo {

enum class ThvKeyViolationOperation { kvoInsert, kvoDelete, kvoModifyDelete, kvoModifyInsert };

std::string KeyViolationText(ThvKeyViolationOperation operation, const std::string& file_name,
                             const std::string& index_name, const std::string& key_text, uint64_t ref);
[[noreturn]] void RaiseKeyViolation(ThvKeyViolationOperation operation, const std::string& file_name,
                                    const std::string& index_name, const std::string& key_text, uint64_t ref);

}  // namespace halvo
