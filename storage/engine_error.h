// The engine's exceptions and error codes. Engine operations raise EhvBaseException inside and turn it
// into its code at the engine's interface; the message reads "HalvoDB: <text> [$<hex>/<decimal>]".
//
// A raiser's text may carry two kinds of markers: kOrgMessage stands for the code's standard message
// (a full stop is added when it has none), and NamedValue(name, value) is cut from the text and kept as
// a named value of the exception (for example "OSError" with the operating system's error number).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/exception.h"

namespace halvo {

namespace hverr {
constexpr int32_t kReentered = 8455;
constexpr int32_t kRecordDeleted = 8708;
constexpr int32_t kObjectNotFound = 8712;
constexpr int32_t kCorruptHeader = 8961;
constexpr int32_t kCorruptFile = 8962;
constexpr int32_t kReadFailure = 9217;
constexpr int32_t kWriteFailure = 9218;
constexpr int32_t kCannotAccessFile = 9221;
constexpr int32_t kInsufficientMemory = 9473;
constexpr int32_t kTableFull = 9479;
constexpr int32_t kKeyViolation = 9729;
constexpr int32_t kMinValidity = 9730;
constexpr int32_t kMaxValidity = 9731;
constexpr int32_t kFieldRequired = 9732;
constexpr int32_t kExpressionValidity = 9751;
constexpr int32_t kOutOfRange = 9985;
constexpr int32_t kInvalidParameter = 9986;
constexpr int32_t kCannotOpenFile = 9992;
constexpr int32_t kBlobOffset = 9998;
constexpr int32_t kInvalidDescriptorNumber = 9999;
constexpr int32_t kInvalidFieldType = 10000;
constexpr int32_t kInvalidFieldDescriptor = 10001;
constexpr int32_t kInvalidRecordStructure = 10003;
constexpr int32_t kInvalidDescriptor = 10004;
constexpr int32_t kNameNotUnique = 10009;
constexpr int32_t kDirectoryNotFound = 10018;
constexpr int32_t kTableNotFound = 10024;
constexpr int32_t kBlobLength = 10029;
constexpr int32_t kInvalidFieldName = 10038;
constexpr int32_t kInvalidTableName = 10039;
constexpr int32_t kInvalidFileExtension = 10042;
constexpr int32_t kInvalidName = 10068;
constexpr int32_t kDeadlock = 10255;
constexpr int32_t kReadOnlyField = 10502;
constexpr int32_t kGeneralBlob = 11896;
constexpr int32_t kIncompatibleVersion = 12039;
constexpr int32_t kNotSupported = 12289;
constexpr int32_t kInvalidFileData = 15360;
constexpr int32_t kCloseFailed = 15363;
constexpr int32_t kBadBlockNumber = 15409;
constexpr int32_t kInvalidRecordReference = 15412;
constexpr int32_t kNotDataBlock = 15413;
constexpr int32_t kNoHeaderFactories = 15414;
constexpr int32_t kNewerVersion = 15415;
constexpr int32_t kNotHeapBlock = 15416;
constexpr int32_t kNotStreamBlock = 15421;
constexpr int32_t kNotIndexBlock = 15424;
constexpr int32_t kIndexNumberOutOfRange = 15425;
constexpr int32_t kFileBlobOpen = 15440;
constexpr int32_t kFileBlobRead = 15441;
constexpr int32_t kFileBlobClose = 15442;
constexpr int32_t kTransactionCorrupt = 15443;
constexpr int32_t kBlobSizeExceeded = 15490;
constexpr int32_t kInvalidSegment = 15492;
constexpr int32_t kSegmentDeleted = 15493;
constexpr int32_t kMaxKeySize = 15494;
constexpr int32_t kMaxRecordSize = 15495;
constexpr int32_t kTempStoreInvalidBlock = 15496;
constexpr int32_t kTempStoreFull = 15497;
constexpr int32_t kIncompatibleStream = 15498;
constexpr int32_t kClassNotSupported = 15499;
constexpr int32_t kReadOnlyDictionary = 15500;
constexpr int32_t kDuplicatedAutoInc = 15501;
constexpr int32_t kUnknownEngine = 15503;
constexpr int32_t kDuplicatedRecRev = 15506;
constexpr int32_t kInternal = 15521;
}  // namespace hverr

// The marker for the code's standard message inside a raiser's text.
extern const char kOrgMessage[];
// A named value to embed in a raiser's text.
std::string NamedValue(const std::string& name, const std::string& value);

// The standard message of code, or the text for an unknown code.
std::string EngineErrorText(int32_t code);

class EhvBaseException : public Exception {
 public:
  // With an empty text the code's standard message is used.
  explicit EhvBaseException(int32_t code, const std::string& text = "");
  int32_t Code() const { return code_; }
  // The text without the "HalvoDB: " prefix and the code suffix.
  const std::string& Text() const { return text_; }
  const std::map<std::string, std::string>& Values() const { return values_; }

 private:
  EhvBaseException(int32_t code, std::string text, std::map<std::string, std::string> values);
  int32_t code_;
  std::string text_;
  std::map<std::string, std::string> values_;
};

// Failures of the file layer and the block structure of a table file.
class EhvFileException : public EhvBaseException {
 public:
  using EhvBaseException::EhvBaseException;
};

// Failures of the data dictionary: its checks and its stored form.
class EhvDataDictionaryException : public EhvBaseException {
 public:
  using EhvBaseException::EhvBaseException;
};

// printf-style formatting for engine messages.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace halvo
