/*
 * Implements the tree operations that the statement nodes share, on top of the field hooks each
 * concrete class supplies. Clone and Assign copy the fields first and then call AdoptChildren,
 * because copied children start without a parent. Owner and EnclosingSelect depend on those parent
 * links.
 */
#include "sql/sql_node.h"

#include <typeinfo>

#include "sql/sql_error.h"
#include "sql/sql_tree.h"
#include "sql/sql_writer.h"

namespace halvo {

ThvSqlRootNode* ThvSqlNode::Owner() const {
  for (const ThvSqlNode* node = this; node; node = node->parent_)
    if (node->IsRoot()) return static_cast<ThvSqlRootNode*>(const_cast<ThvSqlNode*>(node));
  return nullptr;
}

ThvSqlSELECT* ThvSqlNode::EnclosingSelect() const {
  // selectKnown_ lets a search that found no SELECT be remembered too.
  if (!selectKnown_) {
    select_ = nullptr;
    for (ThvSqlNode* node = parent_; node; node = node->parent_) {
      if (auto* select = dynamic_cast<ThvSqlSELECT*>(node)) {
        select_ = select;
        break;
      }
    }
    selectKnown_ = true;
  }
  return select_;
}

std::unique_ptr<ThvSqlNode> ThvSqlNode::Clone(ThvSqlNode* newParent) const {
  std::unique_ptr<ThvSqlNode> copy = NewInstance();
  copy->CopyFields(*this);
  copy->parent_ = newParent;
  copy->AdoptChildren();
  return copy;
}

void ThvSqlNode::Assign(const ThvSqlNode& source) {
  if (typeid(source) != typeid(*this))
    throw EhvSqlError(std::string(source.ClassName()) + " not compatible with " + ClassName());
  // Copying a node onto itself would clear its child lists before they are read.
  if (&source == this) return;
  CopyFields(source);
  AdoptChildren();
}

bool ThvSqlNode::Equals(const ThvSqlNode& other) const {
  return typeid(other) == typeid(*this) && FieldsEqual(other);
}

void ThvSqlNode::ForEachNode(const std::function<void(ThvSqlNode&)>& action) {
  action(*this);
  ForEachChild([&](ThvSqlNode& child) { child.ForEachNode(action); });
}

void ThvSqlNode::AdoptChildren() {
  ForEachChild([this](ThvSqlNode& child) {
    child.parent_ = this;
    // A remembered SELECT may belong to the old place in the tree, so it is looked up anew.
    child.selectKnown_ = false;
    child.AdoptChildren();
  });
}

std::u16string ThvSqlNode::GetSQL(TSqlTextMode mode) const {
  TSqlWriter out(mode);
  WriteSQL(out);
  return out.Take();
}

void ThvSqlRootNode::PropagateSwitches() {
  ForEachNode([this](ThvSqlNode& node) {
    // Nested statements are roots too and take over the switches of the outer one.
    if (auto* root = dynamic_cast<ThvSqlRootNode*>(&node)) {
      root->OptimizeSwitch = OptimizeSwitch;
      root->SimplifySwitch = SimplifySwitch;
      root->BlobCopySwitch = BlobCopySwitch;
    }
  });
}

}  // namespace halvo
