/*
 * Adds a variant kind that carries a TObject pointer, either owned jointly by all copies or merely
 * referred to. Value says which, and Copy, Clear and ObjectOf test it before casting Pointer, so
 * the two must be set together. The public functions reach the kind through Type(), which
 * registers it on first use.
 */
#include "transport/object_variant.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "transport/tolva_exception.h"

namespace halvo {

namespace {

// Payload: Value 1 marks an owning value whose Pointer is a heap-held shared_ptr shared by its
// copies; Value 0 a plain reference in Pointer.
class TTolvaObjectVariantType : public TCustomVariantType {
 public:
  TTolvaObjectVariantType() : TCustomVariantType("Object") {}

  void Copy(TCustomVarData& dest, const TCustomVarData& source) const override {
    if (source.Value == 1) {
      // Each copy gets a holder of its own, and the holders share one reference count. Clear
      // deletes one holder, and the object goes with the last.
      dest.Pointer = new std::shared_ptr<TObject>(*static_cast<std::shared_ptr<TObject>*>(source.Pointer));
    } else {
      dest.Pointer = source.Pointer;
    }
    dest.Value = source.Value;
  }

  void Clear(TCustomVarData& data) const override {
    if (data.Value == 1) delete static_cast<std::shared_ptr<TObject>*>(data.Pointer);
    data = TCustomVarData{};
  }

  Variant CastTo(const Variant& source, TVarType target) const override {
    if (target == varString || target == varOleStr) {
      const TObject* object = ObjectOf(source.CustomData());
      return Variant(object ? ClassNameOf(*object) : std::string("nil")).AsType(target);
    }
    return TCustomVariantType::CastTo(source, target);
  }

  static TObject* ObjectOf(const TCustomVarData& data) {
    if (data.Value == 1) return static_cast<std::shared_ptr<TObject>*>(data.Pointer)->get();
    return static_cast<TObject*>(data.Pointer);
  }
};

const TTolvaObjectVariantType& Type() {
  // The initializer runs once, even with several threads. The raw pointer is taken before the
  // move, which hands over ownership but leaves the address unchanged.
  static const TTolvaObjectVariantType* type = [] {
    auto owned = std::make_unique<TTolvaObjectVariantType>();
    const TTolvaObjectVariantType* raw = owned.get();
    RegisterCustomVariantType(std::move(owned));
    return raw;
  }();
  return *type;
}

}  // namespace

TVarType ObjectVariantType() { return Type().VarType(); }

Variant VarFromObject(TObject* object, bool owns_object) {
  if (owns_object) return VarFromObject(std::unique_ptr<TObject>(object));
  return Variant(Type(), TCustomVarData{object, 0});
}

Variant VarFromObject(std::unique_ptr<TObject> object) {
  auto* holder = new std::shared_ptr<TObject>(std::move(object));
  return Variant(Type(), TCustomVarData{holder, 1});
}

bool VarIsObject(const Variant& value) { return value.CustomType() == &Type(); }

bool VarOwnsObject(const Variant& value) { return VarIsObject(value) && value.CustomData().Value == 1; }

// Gives a null pointer, not an error, for an object variant that holds none. Ownership stays with
// the variant.
TObject* VarToObject(const Variant& value) {
  if (!VarIsObject(value)) throw ETolvaException(0xE00006, "Variant is not an object.");
  return TTolvaObjectVariantType::ObjectOf(value.CustomData());
}

std::string ClassNameOf(const TObject& object) {
  const char* mangled = typeid(object).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // Falls back to the mangled name when demangling fails; the free below accepts the null pointer
  // of that case.
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  // Drop namespaces, keeping template arguments whole.
  size_t depth = 0;
  // For "halvo::TFoo<std::string>" start becomes 7, and the "::" inside the brackets is passed
  // over at depth 1, leaving "TFoo<std::string>".
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>' && depth > 0) --depth;
    if (depth == 0 && name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') start = i + 2;
  }
  return name.substr(start);
}

}  // namespace halvo
