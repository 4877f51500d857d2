/*
 * Answers questions about the registered services from their service classes, without taking an
 * instance of the service asked about. Dispatch either hands over to List, which walks all
 * definitions, or looks up one class by name and optional version and returns the text the
 * function name selects.
 */
#include "server/inventory_service.h"

#include "platform/string_list.h"
#include "platform/text.h"
#include "server/server.h"
#include "transport/tolva_exception.h"

namespace halvo {

std::string TTolvaInventoryService::DescriptionDetails() {
  return "This service is used by clients to obtain information about what services are available on the "
         "server and how to use them. Each service can choose not to be listed in the inventory if so "
         "needed.";
}

std::string TTolvaInventoryService::SyntaxDetails() {
  TStringList lines;
  lines.Add("LIST                           - Return list of services available");
  lines.Add("GET VERSION <servname>         - Return version of service");
  lines.Add("GET AUTHOR <servname>          - Return author of service");
  lines.Add("GET ASSISTANCE <servname>      - Return assistance info of service");
  lines.Add("GET DESC ABSTRACT <servname>   - Return general description for service");
  lines.Add("GET DESC DETAILS <servname>    - Return description details for service");
  lines.Add("GET SYNTAX ABSTRACT <servname> - Return general syntax for service");
  lines.Add("GET SYNTAX DETAILS <servname>  - Return syntax details for service");
  return lines.CommaText();
}

std::string TTolvaInventoryService::ArgumentName(const std::string& function) {
  const std::string f = UpperCase(function);
  if (f.empty() || f == "LIST") return "";
  for (const char* get : {"GET VERSION", "GET AUTHOR", "GET ASSISTANCE", "GET SYNTAX ABSTRACT",
                          "GET SYNTAX DETAILS", "GET DESC ABSTRACT", "GET DESC DETAILS"})
    if (f == get) return "SERVICENAME";
  throw ETolvaUnknownFuncException("Function '" + function + "' not available");
}

// The lambda runs with the definition list locked, so it must not call Find or another locking
// method of that list. The name comes from the definition and the version from the class, as in
// TOLVA_INVENTORY.Tolva_1.0.
std::string TTolvaInventoryService::List(const TTolvaClientIdentity& ident) {
  TStringList items;
  Server()->DefinedServices().ForEach([&](TTolvaCustomServiceDefinition& def) {
    const TTolvaServiceClass& cls = def.ServiceClass();
    const bool hidden = (def.Options() & kServiceOptionHidden) != 0;
    // A hidden service appears only to callers for whom CallOptions includes the listed option;
    // for the others CallOptions is not asked.
    if (hidden && (cls.CallOptions(ident) & kServiceOptionListed) == 0) return;
    items.Add(def.Name() + "." + cls.Version());
  });
  return items.CommaText();
}

void TTolvaInventoryService::Dispatch(const std::string& function, TTolvaClientIdentity& ident,
                                      Variant& result, const std::vector<Variant>& args) {
  const std::string f = UpperCase(function);
  // Handled before the argument check, since listing needs no service name; an empty function name
  // means LIST.
  if (f.empty() || f == "LIST") {
    result = Variant(List(ident));
    return;
  }
  if (args.empty()) throw ETolvaException(0x2000002, "Invalid number of arguments");
  const std::string name = UpperCase(args[0].AsString());
  // Without a second argument the version is empty, and the lookup gives the first registered
  // service of that name.
  const std::string version = args.size() > 1 ? UpperCase(args[1].AsString()) : std::string();
  // Service classes live as long as the program, so the class may be used after the lock is gone.
  const TTolvaServiceClass* cls = Server()->DefinedServices().FindClass(name, version);
  // The service is looked up before the function name is examined, so a call with both unknown
  // reports the service. For ECHO with version 2 the message is ECHO : 2.
  if (cls == nullptr) throw ETolvaException(0x2070001, name + " : " + version);

  if (f == "GET VERSION") {
    result = Variant(cls->Version());
  } else if (f == "GET AUTHOR") {
    result = Variant(cls->Author());
  } else if (f == "GET ASSISTANCE") {
    result = Variant(cls->Assistance());
  } else if (f == "GET DESC ABSTRACT" || f == "GET DESC") {
    // GET DESC alone is short for the abstract, as GET SYNTAX is below.
    result = Variant(cls->DescriptionAbstract());
  } else if (f == "GET DESC DETAILS") {
    result = Variant(cls->DescriptionDetails());
  } else if (f == "GET SYNTAX ABSTRACT" || f == "GET SYNTAX") {
    result = Variant(cls->SyntaxAbstract());
  } else if (f == "GET SYNTAX DETAILS") {
    result = Variant(cls->SyntaxDetails());
  } else {
    result = Variant::Null();
    throw ETolvaUnknownFuncException("Function '" + f + "' not available");
  }
}

}  // namespace halvo
