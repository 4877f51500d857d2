// Stream controllers: stateless objects that say which identifier, version, stream classes,
// value formatter and helper a stream format uses, and whether clients and servers may use it.
// The registry maps upper-cased format names to controllers; "STANDARD", "HTTP", "ZIPPED" and
// "ZIPPED_HTTP" are registered when it is made.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "transport/transport_stream.h"

namespace halvo {

class TTolvaCustomTransportStreamController {
 public:
  virtual ~TTolvaCustomTransportStreamController() = default;

  // The base answers raise ETolvaException 0x4000004 ("... not defined.").
  virtual std::string Identifier() const;
  virtual int Version() const;
  virtual int SubjectVersion() const;
  virtual std::unique_ptr<TTolvaCustomTransportStreamFormatter> CreateFormatter() const;
  // A stream of the given message kind; ETolvaException 0x4000003 for a kind without a class.
  virtual std::unique_ptr<TTolvaCustomTransportStream> CreateStream(int kind) const;
  virtual std::unique_ptr<TTolvaCustomTransportStreamHelper> CreateHelper() const;
  virtual bool ClientAllowed() const { return false; }
  virtual bool ServerAllowed() const { return false; }

  // A stream of the kind set up for a transport and connection: both may be null. The stream gets
  // a copy of the transport's parameters (limits not applied) and its string conversion.
  std::unique_ptr<TTolvaCustomTransportStream> NewStream(int kind, TTolvaCustomTransport* transport,
                                                         TTolvaCustomTransportInfo* info) const;

 protected:
  // identifier + " do not support messagetype '" + kind name + "'".
  [[noreturn]] void RaiseUnsupportedKind(int kind) const;
};

class TTolvaRegisteredTransportStreamList {
 public:
  static TTolvaRegisteredTransportStreamList& Instance();

  // The controller lives as long as the process; a name registered again is replaced.
  void Register(std::string_view name, const TTolvaCustomTransportStreamController* controller);
  void Unregister(std::string_view name);
  // Null when the name is not registered; the name is compared upper-cased.
  const TTolvaCustomTransportStreamController* Find(std::string_view name) const;
  std::vector<std::string> Names() const;

 private:
  TTolvaRegisteredTransportStreamList();
  struct TEntry {
    std::string name;
    const TTolvaCustomTransportStreamController* controller;
  };
  mutable std::mutex mutex_;
  std::vector<TEntry> entries_;
};

// The process identifier: a fresh GUID in its text form with braces, made once.
const std::string& ProcessIdentifier();
// 10 upper-case hexadecimal digits of the PJW/ELF hash of the process identifier.
std::string DefaultNodeIdentifier();

}  // namespace halvo
