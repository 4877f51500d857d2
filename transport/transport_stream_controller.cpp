/*
 * Supplies the default controller behaviour, builds streams ready for use, and keeps the
 * process-wide registry of formats. A caller looks up a controller by name and asks it for a
 * stream with NewStream, which relies on the concrete controller's CreateStream. The registry
 * guards its entries with one mutex and stores names in upper case. The process identifier and the
 * node identifier derived from it are also made here.
 */
#include "transport/transport_stream_controller.h"

#include <cstdio>

#include "platform/guid.h"
#include "platform/text.h"
#include "transport/custom_transport.h"
#include "transport/http_transport_stream.h"
#include "transport/message_type.h"
#include "transport/pjw_hash.h"
#include "transport/standard_transport_stream.h"
#include "transport/tolva_exception.h"
#include "transport/zipped_transport_stream.h"

namespace halvo {

namespace {

constexpr int kErrNotDefined = 0x4000004;

}  // namespace

std::string TTolvaCustomTransportStreamController::Identifier() const {
  throw ETolvaException(kErrNotDefined, "Transport stream identifier not defined.");
}

int TTolvaCustomTransportStreamController::Version() const {
  throw ETolvaException(kErrNotDefined, "Transport stream version not defined.");
}

int TTolvaCustomTransportStreamController::SubjectVersion() const {
  throw ETolvaException(kErrNotDefined, "Transport stream subject version not defined.");
}

std::unique_ptr<TTolvaCustomTransportStreamFormatter> TTolvaCustomTransportStreamController::CreateFormatter() const {
  throw ETolvaException(kErrNotDefined, "Transport stream GetStreamFormatterClass not defined.");
}

std::unique_ptr<TTolvaCustomTransportStream> TTolvaCustomTransportStreamController::CreateStream(int) const {
  throw ETolvaException(kErrNotDefined, "Transport stream do not support GetStreamClass.");
}

std::unique_ptr<TTolvaCustomTransportStreamHelper> TTolvaCustomTransportStreamController::CreateHelper() const {
  return std::make_unique<TTolvaCustomTransportStreamHelper>();
}

// Identifier() is virtual, so the message names the concrete format; a controller that does not
// override it raises the "not defined" error instead.
void TTolvaCustomTransportStreamController::RaiseUnsupportedKind(int kind) const {
  throw ETolvaException(0x4000003,
                        Identifier() + " do not support messagetype '" + MessageTypeName(kind) + "'");
}

// The transport and info pointers are stored without ownership. Created() comes last because
// overrides may use the fields set above it. If anything throws, the unique_ptr frees the
// half-prepared stream.
std::unique_ptr<TTolvaCustomTransportStream> TTolvaCustomTransportStreamController::NewStream(
    int kind, TTolvaCustomTransport* transport, TTolvaCustomTransportInfo* info) const {
  std::unique_ptr<TTolvaCustomTransportStream> stream = CreateStream(kind);
  stream->Transport = transport;
  stream->Info = info;
  if (transport != nullptr) {
    stream->AssignParams(transport->Params());
    stream->Formatter().StringConversion = transport->StringConversion;
  }
  stream->Created();
  return stream;
}

// These entries bypass Register and its upper-casing, so the names must be written in upper case
// here or Find would never match them.
TTolvaRegisteredTransportStreamList::TTolvaRegisteredTransportStreamList() {
  entries_.push_back(TEntry{"STANDARD", &StandardTransportStreamController()});
  entries_.push_back(TEntry{"HTTP", &HTTPStandardTransportStreamController()});
  entries_.push_back(TEntry{"ZIPPED", &ZippedStandardTransportStreamController()});
  entries_.push_back(TEntry{"ZIPPED_HTTP", &ZippedHTTPStandardTransportStreamController()});
}

// The function-local static is built on first use, and C++ guarantees that concurrent first calls
// build it once.
TTolvaRegisteredTransportStreamList& TTolvaRegisteredTransportStreamList::Instance() {
  static TTolvaRegisteredTransportStreamList list;
  return list;
}

void TTolvaRegisteredTransportStreamList::Register(std::string_view name,
                                                   const TTolvaCustomTransportStreamController* controller) {
  std::string key = UpperCase(name);
  std::lock_guard<std::mutex> lock(mutex_);
  for (TEntry& e : entries_) {
    if (e.name == key) {
      // Replacing in place keeps one entry per name and its position in Names().
      e.controller = controller;
      return;
    }
  }
  entries_.push_back(TEntry{std::move(key), controller});
}

// A name that is not registered is ignored. Streams already made keep their reference to the
// controller.
void TTolvaRegisteredTransportStreamList::Unregister(std::string_view name) {
  const std::string key = UpperCase(name);
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(entries_, [&](const TEntry& e) { return e.name == key; });
}

// "zipped" finds "ZIPPED". The pointer is used after the lock is released, so unregistering a name
// does not make its controller free to destroy.
const TTolvaCustomTransportStreamController* TTolvaRegisteredTransportStreamList::Find(std::string_view name) const {
  const std::string key = UpperCase(name);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const TEntry& e : entries_) {
    if (e.name == key) return e.controller;
  }
  return nullptr;
}

// Returns a copy in registration order, which later changes to the registry do not affect.
std::vector<std::string> TTolvaRegisteredTransportStreamList::Names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const TEntry& e : entries_) names.push_back(e.name);
  return names;
}

// Every call in the process returns the same text, and the reference stays valid until static
// destruction.
const std::string& ProcessIdentifier() {
  static const std::string identifier = TGuid::Create().ToString();
  return identifier;
}

std::string DefaultNodeIdentifier() {
  char text[16];
  // A 32-bit value has at most 8 hexadecimal digits, so the padding to 10 makes the first two
  // zeros: 0xABCDEF1 gives "000ABCDEF1". With the terminator that is 11 of the 16 bytes.
  std::snprintf(text, sizeof text, "%010X", static_cast<unsigned>(PjwHash(ProcessIdentifier())));
  return text;
}

}  // namespace halvo
