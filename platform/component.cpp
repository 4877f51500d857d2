/*
 * Keeps the two relations between components, ownership and mutual free notification, consistent
 * while components are added, renamed, moved and destroyed. Insert and Remove change the owner's
 * list and the child's owner_ together, and the public methods wrap them with checks and
 * Notification calls. Destruction runs in a fixed order: linked components are told, children are
 * freed, and then the component leaves its own owner.
 */
#include "platform/component.h"

#include <algorithm>

namespace halvo {

namespace {

bool SameNameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool IsIdentifier(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !letter(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  // This runs before the derived constructor, so handlers of the opInsert notification see a
  // component that is not yet complete and still has no name.
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Tell the linked components first, while this one is still in its owner's list.
  while (!free_notifies_.empty()) {
    // The link is taken off both sides before the call, so the loop shrinks with each round and
    // the other component keeps no pointer back to this one.
    TComponent* other = free_notifies_.back();
    free_notifies_.pop_back();
    other->Unlink(this);
    other->Notification(this, TOperation::opRemove);
  }
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) {
    throw EComponentError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return components_[index];
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components may share an owner, so an empty name must not match one of them.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (SameNameAscii(c->name_, name)) return c;
  }
  return nullptr;
}

void TComponent::SetName(std::string name) {
  if (name == name_) return;
  if (!name.empty() && !IsIdentifier(name)) {
    throw EComponentError("'" + name + "' is not a valid component name");
  }
  if (owner_ != nullptr) {
    TComponent* same = owner_->FindComponent(name);
    // Finding itself is allowed: "Edit" may become "EDIT", which differs here but matches without
    // regard to case.
    if (same != nullptr && same != this) {
      throw EComponentError("A component named " + name + " already exists");
    }
  }
  name_ = std::move(name);
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr || component->owner_ == this) return;
  // Walks from this owner up to the root. If A owns B, B cannot take in A, since that would close
  // a ring.
  for (TComponent* o = this; o != nullptr; o = o->owner_) {
    if (o == component) throw EComponentError("A component cannot own itself or its owner");
  }
  if (!component->name_.empty() && FindComponent(component->name_) != nullptr) {
    throw EComponentError("A component named " + component->name_ + " already exists");
  }
  // Both checks are done by now, so a refused component stays with its previous owner.
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  Insert(component);
  Notification(component, TOperation::opInsert);  // the base forwards it to every owned component
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->owner_ != this) return;
  // Handlers run while the component is still in the list and has its owner.
  Notification(component, TOperation::opRemove);
  Remove(component);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* child = components_.back();
    // Taking the child out first clears its owner_, so its destructor does not call back into this
    // list.
    RemoveComponent(child);
    delete child;
  }
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
  // The component must be in the list, as erasing the end iterator is undefined; RemoveComponent's
  // owner check ensures it.
  components_.erase(std::find(components_.begin(), components_.end(), component));
  component->owner_ = nullptr;
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove) RemoveFreeNotification(component);
  // By index from the end: a handler may remove components from the list.
  for (size_t i = components_.size(); i-- > 0;) {
    // A handler may have shortened the list below this index.
    if (i >= components_.size()) continue;
    TComponent* child = components_[i];
    if (child != component) child->Notification(component, operation);
  }
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(free_notifies_.begin(), free_notifies_.end(), component) == free_notifies_.end()) {
    free_notifies_.push_back(component);
  }
  if (std::find(component->free_notifies_.begin(), component->free_notifies_.end(), this) ==
      component->free_notifies_.end()) {
    component->free_notifies_.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  Unlink(component);
  component->Unlink(this);
}

void TComponent::Unlink(TComponent* component) {
  free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), component),
                       free_notifies_.end());
}

}  // namespace halvo
