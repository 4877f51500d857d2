// The object-carrying variant kind and the interface of objects that stream themselves.
//
// An object variant holds an object and whether it owns it. Copies of an owning value share the
// object, which is freed when the last of them goes; a value that does not own its object only
// refers to it. Converting to an 8-bit or wide string gives the object's class name; every other
// conversion fails with the platform's cast error. On the wire the kind travels as code 1440
// whatever code the variant system gave it.
#pragma once

#include <memory>
#include <string>

#include "platform/object.h"
#include "platform/variant.h"

namespace halvo {

class TTolvaCustomTransportStreamFormatter;

constexpr int kObjectVariantWireCode = 1440;

// Objects that write and read their own fields through a formatter.
class ITolvaObject {
 public:
  virtual ~ITolvaObject() = default;
  virtual void Initialize() = 0;
  virtual void SaveToFormatter(TTolvaCustomTransportStreamFormatter& formatter) = 0;
  virtual void LoadFromFormatter(TTolvaCustomTransportStreamFormatter& formatter) = 0;
};

// The object kind's code in this process (assigned when first used).
TVarType ObjectVariantType();
Variant VarFromObject(TObject* object, bool owns_object);
// Owns the object.
Variant VarFromObject(std::unique_ptr<TObject> object);
bool VarIsObject(const Variant& value);
bool VarOwnsObject(const Variant& value);
// ETolvaException 0xE00006 "Variant is not an object." for a value of another kind.
TObject* VarToObject(const Variant& value);

// The class name of an object's dynamic type, without namespaces ("TTolvaFoo").
std::string ClassNameOf(const TObject& object);

}  // namespace halvo
