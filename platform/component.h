// Components: objects in an ownership tree that free their children with themselves, and that can
// ask to be told when another component goes.
//
// A component made with an owner is freed by that owner (children last-made first); made without
// one, it belongs to whoever made it. Notification(c, opInsert / opRemove) reaches the owner, and
// through the base Notification every component it owns, when c joins or leaves the owner.
// a->FreeNotification(b) links a and b both ways: whichever of them is freed first calls the
// other's Notification(itself, opRemove), and the link goes.
//
// A component passed with opRemove may be being destroyed: compare the pointer, do not use it.
// Children go after the owner's own derived part; an owner whose children still use it while they
// go calls DestroyComponents in its own destructor.
// Components are not thread-safe; a tree is built and torn down on one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"
#include "platform/object.h"

namespace halvo {

class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

enum class TOperation { opInsert, opRemove };

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;
  // The owned component of that name (compared without regard to ASCII case), or null.
  TComponent* FindComponent(std::string_view name) const;

  // Moves component into this owner's care (taking it from its previous owner, if any).
  void InsertComponent(TComponent* component);
  // Takes component out of this owner's care; the caller then owns it.
  void RemoveComponent(TComponent* component);
  // Frees every owned component, last-made first.
  void DestroyComponents();

  // A name is empty or an identifier (a letter or "_", then letters, digits, "_"), unique among
  // the components of the same owner.
  const std::string& Name() const { return name_; }
  void SetName(std::string name);

  // Asks that component be told (Notification with opRemove) when this one is freed, and
  // this one when component is freed.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

 protected:
  // Overrides drop their references to a component that goes and then call the base, which
  // forwards the notification to every owned component.
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);
  void Unlink(TComponent* component);

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;     // owned
  std::vector<TComponent*> free_notifies_;  // linked both ways, not owned
};

}  // namespace halvo
