/*
 * Turns a data dictionary into a flat list of checks once, then runs that list in order against
 * each inserted or modified record. The first check that fails throws through Fail, so later ones
 * do not run. An insert takes the same path as a modify but with a null old record, which is how
 * RunOne tells them apart. The list points into the dictionary, which must outlive the handler and
 * keep its validations in place.
 */
#include "storage/validations.h"

#include "storage/engine_error.h"
#include "storage/field_compare.h"

namespace halvo {

namespace {

bool KnownClass(const std::string& name) {
  return name == "ThvMinMaxValidationDescriptor" || name == "ThvNoChangeValidationDescriptor" ||
         name == "ThvSqlCheckValidationDescriptor";
}

}  // namespace

ThvValidationsHandler::ThvValidationsHandler(const ThvDataDictionary& dictionary, IhvCheckEvaluator* evaluator)
    : dictionary_(dictionary), evaluator_(evaluator) {
  auto add = [&](int field, const ThvValidationsDescriptor& validations) {
    for (const auto& v : validations.validations) {
      // Tested before at_server, so an unknown class is refused even if it would not run here. The
      // message swaps the suffix: ThvFooValidationDescriptor is reported as
      // ThvFooValidationEngine.
      if (!KnownClass(v.class_name)) {
        std::string engine = v.class_name;
        if (size_t at = engine.rfind("Descriptor"); at != std::string::npos) engine.replace(at, 10, "Engine");
        throw EhvDataDictionaryException(hverr::kUnknownEngine,
                                         Format("Unknown %s engine: \"%s\"", "Validation", engine.c_str()));
      }
      if (v.at_server) checks_.push_back({field, &v});
    }
  };
  if (dictionary.table_validations) add(-1, *dictionary.table_validations);
  for (int i = 0; i < dictionary.FieldCount(); ++i) {
    const ThvFieldDescriptor& f = dictionary.Field(i);
    // The null test goes in ahead of the field's own validations, so a null in a required field is
    // reported as $required. Table validations come before both.
    if (f.required) checks_.push_back({i, nullptr});
    if (f.validations) add(i, *f.validations);
  }
}

void ThvValidationsHandler::CheckInsert(const uint8_t* record) const { Run(nullptr, record); }

void ThvValidationsHandler::CheckModify(const uint8_t* old_record, const uint8_t* new_record) const {
  Run(old_record, new_record);
}

void ThvValidationsHandler::Run(const uint8_t* old_record, const uint8_t* record) const {
  for (const TCheck& check : checks_) RunOne(check, old_record, record);
}

void ThvValidationsHandler::Fail(const TCheck& check, const std::string& name, int32_t code,
                                 const std::string& own) const {
  std::string text = check.field >= 0 ? "Field validation \"" + name + "\" for field \"" +
                                            dictionary_.Field(check.field).name + "\" failed: "
                                      : "Fields validation \"" + name + "\" failed: ";
  throw EhvBaseException(code, text + (own.empty() ? std::string(kOrgMessage) : own));
}

void ThvValidationsHandler::RunOne(const TCheck& check, const uint8_t* old_record, const uint8_t* record) const {
  if (!check.validation) {
    if (dictionary_.IsNull(record, check.field)) Fail(check, "$required", hverr::kFieldRequired, "");
    return;
  }
  const ThvValidationDescriptor& v = *check.validation;
  // The field compared: the validation's own, or its key field's (table validations).
  int field = check.field;
  // A key field index outside the dictionary is ignored. A table validation then keeps -1, which
  // the comparing branches treat as nothing to check.
  if (v.key_field && v.key_field->field >= 0 && v.key_field->field < dictionary_.FieldCount()) field = v.key_field->field;
  bool ignore_case = v.key_field && v.key_field->ignore_case;
  if (v.class_name == "ThvMinMaxValidationDescriptor") {
    if (field < 0 || dictionary_.IsNull(record, field)) return;
    const ThvFieldDescriptor& f = dictionary_.Field(field);
    const uint8_t* value = record + f.offset;
    // Limits are inclusive: with a minimum of 10 the value 10 passes and 9 fails. A limit whose
    // byte count differs from the field length is not compared.
    if (v.minimum && v.minimum->size() == static_cast<size_t>(f.length) &&
        CompareFieldValues(f.type, f.length, value, v.minimum->data(), ignore_case) < 0)
      Fail(check, v.name, hverr::kMinValidity, "");
    if (v.maximum && v.maximum->size() == static_cast<size_t>(f.length) &&
        CompareFieldValues(f.type, f.length, value, v.maximum->data(), ignore_case) > 0)
      Fail(check, v.name, hverr::kMaxValidity, "");
  } else if (v.class_name == "ThvNoChangeValidationDescriptor") {
    // An insert or a null old value passes, so a null field can still be filled by a modify. After
    // that both a different value and null are refused.
    if (!old_record || field < 0 || dictionary_.IsNull(old_record, field)) return;
    const ThvFieldDescriptor& f = dictionary_.Field(field);
    if (dictionary_.IsNull(record, field) ||
        CompareFieldValues(f.type, f.length, old_record + f.offset, record + f.offset, ignore_case) != 0)
      Fail(check, v.name, hverr::kReadOnlyField, "");
  } else {
    // Only SQL checks get here, because the constructor refused every class that KnownClass does
    // not list.
    if (!evaluator_)
      throw EhvBaseException(hverr::kNotSupported, "Evaluation of CHECK constraint requires an SQL engine");
    if (!evaluator_->Evaluate(v.condition, dictionary_, record))
      Fail(check, v.name, hverr::kExpressionValidity, v.error_message);
  }
}

}  // namespace halvo
