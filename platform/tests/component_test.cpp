/*
 * Checks how components own, free, name and notify one another. The tests build small trees of
 * Probe objects that share one log vector, then destroy, move or rename parts of the tree and
 * compare the log, the child counts and the recorded notifications with what is expected. The log
 * must be declared before the probes that write to it, because their destructors still append to
 * it. Probes made with plain new belong to the owner passed in and are freed through it.
 */
#include "platform/component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace halvo {
namespace {

// Records its destruction and every notification it receives; holds one reference that it drops
// when the referenced component goes.
class Probe : public TComponent {
 public:
  Probe(TComponent* owner, std::string tag, std::vector<std::string>& log)
      : TComponent(owner), tag_(std::move(tag)), log_(log) {}
  // A derived destructor body runs before the base destructor that frees owned components, so an
  // owner's line stands before those of its children.
  ~Probe() override { log_.push_back("free " + tag_); }

  // Null drops the reference without asking for a notification. Otherwise the target is asked to
  // tell this probe when it goes, which is what later clears ref_.
  void Use(TComponent* target) {
    ref_ = target;
    if (target != nullptr) target->FreeNotification(this);
  }
  TComponent* ref() const { return ref_; }
  std::vector<std::pair<TComponent*, TOperation>> seen;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    // Keeps the bare address. The tests compare it after the component is gone but never follow
    // it.
    seen.emplace_back(component, operation);
    if (operation == TOperation::opRemove && component == ref_) ref_ = nullptr;
    TComponent::Notification(component, operation);
  }

 private:
  std::string tag_;
  std::vector<std::string>& log_;
  TComponent* ref_ = nullptr;
};

TEST(Component, OwnerFreesItsTreeLastMadeFirst) {
  std::vector<std::string> log;
  {
    Probe root(nullptr, "root", log);
    auto* a = new Probe(&root, "a", log);
    // a1 belongs to a, not to root, so root counts two children. At the end of the block root logs
    // first, then frees b, then a, and a frees a1 in turn.
    new Probe(a, "a1", log);
    new Probe(&root, "b", log);
    EXPECT_EQ(root.ComponentCount(), 2);
    EXPECT_EQ(a->Owner(), &root);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"free root", "free b", "free a", "free a1"}));
}

TEST(Component, FreeingAChildLeavesItsOwnerAndTellsTheSiblings) {
  std::vector<std::string> log;
  Probe root(nullptr, "root", log);
  auto* watcher = new Probe(&root, "watcher", log);
  auto* child = new Probe(&root, "child", log);
  delete child;
  EXPECT_EQ(root.ComponentCount(), 1);
  // Two entries, both about child: the watcher's own insertion is not among them.
  ASSERT_EQ(watcher->seen.size(), 2u);
  EXPECT_EQ(watcher->seen[0], std::make_pair(static_cast<TComponent*>(child), TOperation::opInsert));
  EXPECT_EQ(watcher->seen[1], std::make_pair(static_cast<TComponent*>(child), TOperation::opRemove));
}

TEST(Component, RemovedComponentBelongsToTheCaller) {
  std::vector<std::string> log;
  // Declared outside the block so that it outlives both owners. Its own "free child" line comes
  // after the comparison; an earlier one would mean that an owner had freed it.
  auto child = std::make_unique<Probe>(nullptr, "child", log);
  {
    Probe first(nullptr, "first", log);
    Probe second(nullptr, "second", log);
    first.InsertComponent(child.get());
    second.InsertComponent(child.get());  // moves it
    EXPECT_EQ(first.ComponentCount(), 0);
    EXPECT_EQ(child->Owner(), &second);
    second.RemoveComponent(child.get());
    EXPECT_EQ(child->Owner(), nullptr);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"free second", "free first"}));
}

TEST(Component, FreeNotificationWorksWhicheverGoesFirst) {
  // The reference holder made before and after its target, under one owner, and on its own.
  for (bool user_first : {true, false}) {
    std::vector<std::string> log;
    auto form = std::make_unique<Probe>(nullptr, "form", log);
    Probe* user = nullptr;
    Probe* target = nullptr;
    // Children go last made first. With user_first the target dies while user is still alive to be
    // told; in the other order user is already freed when the target goes.
    if (user_first) {
      user = new Probe(form.get(), "user", log);
      target = new Probe(form.get(), "target", log);
    } else {
      target = new Probe(form.get(), "target", log);
      user = new Probe(form.get(), "user", log);
    }
    user->Use(target);
    form.reset();  // ASan reports any notification sent to a freed component
    EXPECT_EQ(log.size(), 3u) << user_first;
  }

  std::vector<std::string> log;
  auto user = std::make_unique<Probe>(nullptr, "user", log);
  auto target = std::make_unique<Probe>(nullptr, "target", log);
  user->Use(target.get());
  target.reset();
  EXPECT_EQ(user->ref(), nullptr);

  auto other = std::make_unique<Probe>(nullptr, "other", log);
  user->Use(other.get());
  user.reset();
  other.reset();  // the link went with user: nothing is sent to it
  EXPECT_EQ(log, (std::vector<std::string>{"free target", "free user", "free other"}));
}

TEST(Component, RemovedFreeNotificationIsNotSent) {
  std::vector<std::string> log;
  Probe user(nullptr, "user", log);
  auto target = std::make_unique<Probe>(nullptr, "target", log);
  user.Use(target.get());
  target->RemoveFreeNotification(&user);
  // reset() empties the unique_ptr, so the address is kept for the comparison below.
  TComponent* gone = target.get();
  target.reset();
  EXPECT_EQ(user.ref(), gone);  // not told: the link was removed
  // Neither probe has an owner, so no sibling notification could add an entry here.
  EXPECT_TRUE(user.seen.empty());
}

TEST(Component, NamesAreIdentifiersUniqueAmongSiblings) {
  std::vector<std::string> log;
  Probe root(nullptr, "root", log);
  auto* a = new Probe(&root, "a", log);
  auto* b = new Probe(&root, "b", log);
  a->SetName("TolvaServer1");
  EXPECT_EQ(root.FindComponent("TOLVASERVER1"), a);
  // b has no name at this point, yet searching for the empty text must not return it.
  EXPECT_EQ(root.FindComponent(""), nullptr);
  EXPECT_THROW(b->SetName("tolvaserver1"), EComponentError);
  // A leading digit, a space, a hyphen and a byte outside ASCII.
  for (const char* bad : {"1st", "a b", "x-y", "\xE9"}) {
    EXPECT_THROW(b->SetName(bad), EComponentError) << bad;
  }
  b->SetName("_Timer2");
  EXPECT_EQ(b->Name(), "_Timer2");
  b->SetName("");
  EXPECT_EQ(b->Name(), "");

  Probe stranger(nullptr, "stranger", log);
  stranger.SetName("TolvaServer1");
  // The name clashes with a. The refusal must come without a change of owner, as the next check
  // shows.
  EXPECT_THROW(root.InsertComponent(&stranger), EComponentError);
  EXPECT_EQ(stranger.Owner(), nullptr);
}

TEST(Component, OwnershipCyclesAreRefused) {
  std::vector<std::string> log;
  Probe root(nullptr, "root", log);
  auto* child = new Probe(&root, "child", log);
  auto* grandchild = new Probe(child, "grandchild", log);
  EXPECT_THROW(grandchild->InsertComponent(&root), EComponentError);
  EXPECT_THROW(child->InsertComponent(child), EComponentError);
  EXPECT_EQ(root.Owner(), nullptr);
  // The count is still one, so neither refused insertion left an entry behind.
  EXPECT_EQ(child->ComponentCount(), 1);
}

}  // namespace
}  // namespace halvo
