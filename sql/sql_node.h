// The base of every statement tree node, and the generic operations built on the field lists
// that each node class declares: clone, assign, equality and walking.
//
// A node class lists its fields in a static Fields() as member pointers, its base's fields
// first. Fields that hold nodes (std::unique_ptr to a node, or a ThvSqlNodeList) are owned
// children: they are cloned deeply, compared by value and visited by the walk. Every other field
// is a plain value, copied and compared with = and ==.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace halvo {

class ThvSqlNode;
class ThvSqlRootNode;
class ThvSqlSELECT;
class TSqlWriter;

// Lists of owned child nodes.
template <class T>
class ThvSqlNodeList : public std::vector<std::unique_ptr<T>> {};

// How statement text is produced: for a log or a message, password literals are written as
// '***'; the exact form keeps them, for storing a definition that must parse back to itself.
enum class TSqlTextMode { Log, Exact };

class ThvSqlNode {
 public:
  virtual ~ThvSqlNode() = default;
  virtual const char* ClassName() const = 0;

  ThvSqlNode* Parent() const { return parent_; }
  // The nearest statement node at or above this one; none only for the block.
  ThvSqlRootNode* Owner() const;
  // The nearest SELECT above this node, found once and then remembered.
  ThvSqlSELECT* EnclosingSelect() const;

  // A deep copy placed under a new parent.
  std::unique_ptr<ThvSqlNode> Clone(ThvSqlNode* newParent) const;
  // Replaces this node's fields by a deep copy of another node's; both must be of one class.
  void Assign(const ThvSqlNode& source);
  bool Equals(const ThvSqlNode& other) const;
  // Calls the action for this node and then for every node below it, in textual order.
  void ForEachNode(const std::function<void(ThvSqlNode&)>& action);
  // Points every child below this node at its parent; the builder and Clone call it.
  void AdoptChildren();

  std::u16string GetSQL(TSqlTextMode mode = TSqlTextMode::Log) const;
  virtual void WriteSQL(TSqlWriter& out) const = 0;

  static std::tuple<> Fields() { return {}; }

 protected:
  virtual std::unique_ptr<ThvSqlNode> NewInstance() const = 0;
  virtual void CopyFields(const ThvSqlNode& source) = 0;
  virtual bool FieldsEqual(const ThvSqlNode& other) const = 0;
  virtual void ForEachChild(const std::function<void(ThvSqlNode&)>& action) = 0;
  virtual bool IsRoot() const { return false; }

 private:
  ThvSqlNode* parent_ = nullptr;
  mutable ThvSqlSELECT* select_ = nullptr;
  mutable bool selectKnown_ = false;
};

namespace node_fields {

template <class T>
struct IsOwnedNode : std::false_type {};
template <class T>
struct IsOwnedNode<std::unique_ptr<T>> : std::is_base_of<ThvSqlNode, T> {};
template <class T>
struct IsNodeList : std::false_type {};
template <class T>
struct IsNodeList<ThvSqlNodeList<T>> : std::true_type {};

template <class T>
std::unique_ptr<T> CloneAs(const T& node) {
  return std::unique_ptr<T>(static_cast<T*>(node.Clone(nullptr).release()));
}

template <class F>
void Copy(F& to, const F& from) {
  if constexpr (IsOwnedNode<F>::value) {
    to = from ? CloneAs(*from) : nullptr;
  } else if constexpr (IsNodeList<F>::value) {
    to.clear();
    for (const auto& item : from) to.push_back(item ? CloneAs(*item) : nullptr);
  } else {
    to = from;
  }
}

template <class F>
bool Equal(const F& a, const F& b) {
  if constexpr (IsOwnedNode<F>::value) {
    return a ? (b && a->Equals(*b)) : !b;
  } else if constexpr (IsNodeList<F>::value) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!Equal(a[i], b[i])) return false;
    return true;
  } else {
    return a == b;
  }
}

template <class F>
void Visit(F& field, const std::function<void(ThvSqlNode&)>& action) {
  if constexpr (IsOwnedNode<F>::value) {
    if (field) action(*field);
  } else if constexpr (IsNodeList<F>::value) {
    for (auto& item : field)
      if (item) action(*item);
  }
}

}  // namespace node_fields

// Implements the generic operations of a concrete node class D from D::Fields().
template <class D, class Base>
class TSqlNodeOf : public Base {
 protected:
  std::unique_ptr<ThvSqlNode> NewInstance() const override { return std::make_unique<D>(); }
  void CopyFields(const ThvSqlNode& source) override {
    D& self = static_cast<D&>(*this);
    const D& from = static_cast<const D&>(source);
    std::apply([&](auto... field) { (node_fields::Copy(self.*field, from.*field), ...); }, D::Fields());
  }
  bool FieldsEqual(const ThvSqlNode& other) const override {
    const D& self = static_cast<const D&>(*this);
    const D& with = static_cast<const D&>(other);
    return std::apply([&](auto... field) { return (node_fields::Equal(self.*field, with.*field) && ...); },
                      D::Fields());
  }
  void ForEachChild(const std::function<void(ThvSqlNode&)>& action) override {
    D& self = static_cast<D&>(*this);
    std::apply([&](auto... field) { (node_fields::Visit(self.*field, action), ...); }, D::Fields());
  }
};

#define HV_SQL_NODE(Class) \
  const char* ClassName() const override { return #Class; } \
  void WriteSQL(TSqlWriter& out) const override

}  // namespace halvo
