// Validations that a table cursor runs on insert and modify: one engine for the table's validations and
// one for every field that is required or has validations; only those applied at the server run here.
// A required field gets a first check named "$required".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/data_dictionary.h"

namespace halvo {

// The SQL engine's evaluation of a CHECK condition on a record (attached by the engine that has one).
class IhvCheckEvaluator {
 public:
  virtual ~IhvCheckEvaluator() = default;
  virtual bool Evaluate(const std::u16string& condition, const ThvDataDictionary& dictionary,
                        const uint8_t* record) = 0;
};

class ThvValidationsHandler {
 public:
  // Raises 15503 "Unknown Validation engine: \"%s\"" for a validation class it has no engine for.
  ThvValidationsHandler(const ThvDataDictionary& dictionary, IhvCheckEvaluator* evaluator = nullptr);

  // Raise the failing check's code (9732, 9730, 9731, 10502, 9751; 12289 for an SQL check without an
  // SQL engine) with "Field validation \"<name>\" for field \"<field>\" failed: ..." or, for a table
  // validation, "Fields validation \"<name>\" failed: ...".
  void CheckInsert(const uint8_t* record) const;
  void CheckModify(const uint8_t* old_record, const uint8_t* new_record) const;

 private:
  struct TCheck {
    int field;  // -1 for a table validation
    const ThvValidationDescriptor* validation;  // nullptr for "$required"
  };
  void Run(const uint8_t* old_record, const uint8_t* record) const;
  void RunOne(const TCheck& check, const uint8_t* old_record, const uint8_t* record) const;
  [[noreturn]] void Fail(const TCheck& check, const std::string& name, int32_t code, const std::string& own) const;

  const ThvDataDictionary& dictionary_;
  IhvCheckEvaluator* evaluator_;
  std::vector<TCheck> checks_;
};

}  // namespace halvo
