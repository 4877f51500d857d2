/*
 * Composes the key violation message and throws it with its error code; RaiseKeyViolation takes
 * its text from KeyViolationText, so the thrown message and one built separately match.
 */
#include "storage/key_violation.h"

#include "storage/engine_error.h"

namespace halvo {

namespace {
const char* OperationName(ThvKeyViolationOperation operation) {
  switch (operation) {
    case ThvKeyViolationOperation::kvoInsert: return "Insert";
    case ThvKeyViolationOperation::kvoDelete: return "Delete";
    case ThvKeyViolationOperation::kvoModifyDelete: return "Modify/Delete";
    case ThvKeyViolationOperation::kvoModifyInsert: return "Modify/Insert";
  }
  // Reached only by a value outside the enumerators; the Operation line then stays blank instead
  // of failing.
  return "";
}
}  // namespace

std::string KeyViolationText(ThvKeyViolationOperation operation, const std::string& file_name,
                             const std::string& index_name, const std::string& key_text, uint64_t ref) {
  // Names and key text go in as given, without escaping quotes or line breaks.
  return std::string("Key violation.") + "\nOperation: " + OperationName(operation) + "\nFile: \"" + file_name +
         "\"" + "\nIndex: \"" + index_name + "\"" + "\nKey: " + key_text + "\nRefNr: " + std::to_string(ref);
}

void RaiseKeyViolation(ThvKeyViolationOperation operation, const std::string& file_name,
                       const std::string& index_name, const std::string& key_text, uint64_t ref) {
  throw EhvBaseException(hverr::kKeyViolation, KeyViolationText(operation, file_name, index_name, key_text, ref));
}

}  // namespace halvo
