// Errors of the memory table. They carry a message only.
#pragma once

#include "platform/db/database_error.h"

namespace halvo {

class EMemTableError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// The table cannot go on as it is (for example its bookmark counter ran out).
class EMemTableFatalError : public EMemTableError {
 public:
  using EMemTableError::EMemTableError;
};

class EMemTableInvalidRecord : public EMemTableFatalError {
 public:
  using EMemTableFatalError::EMemTableFatalError;
};

class EMemTableDupKey : public EMemTableError {
 public:
  using EMemTableError::EMemTableError;
};

class EMemTableFilterError : public EMemTableError {
 public:
  using EMemTableError::EMemTableError;
};

class EMemTableLocaleError : public EMemTableError {
 public:
  using EMemTableError::EMemTableError;
};

class EMemTableInvalidLocale : public EMemTableLocaleError {
 public:
  using EMemTableLocaleError::EMemTableLocaleError;
};

}  // namespace halvo
