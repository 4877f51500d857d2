/*
 * Sorts records that may not fit in memory: Put fills a buffer, a full buffer is sorted and
 * written as a run, and reading merges the runs. Adding comes first; the first Finish, Get or scan
 * ends it, sorts what is left, and either reads straight from the buffer or merges until the
 * remaining runs can be open together. Get and the scans share one read position through Peek and
 * Consume, so they can be mixed. A failure while finishing or reading is kept in failure_ and
 * reported by later reads.
 */
#include "storage/merge_sort_engine.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace halvo {

namespace {

// Installs the merge sort engine as the sort engine class at start-up when none is set, and takes it
// out again at shut-down when it is still the one set.
struct TMergeSortEngineRegistration {
  TMergeSortEngineRegistration() {
    if (!SortEngineClass()) SetSortEngineClass(&ThvMergeSortEngine::Create);
  }
  ~TMergeSortEngineRegistration() {
    if (SortEngineClass() == &ThvMergeSortEngine::Create) SetSortEngineClass(nullptr);
  }
};
TMergeSortEngineRegistration registration;

}  // namespace

ThvMergeSortEngine::ThvMergeSortEngine(ISortRunStore& runs, const ThvIndexDescriptor& index,
                                       const ThvDataDictionary& dictionary, int32_t buffer_bytes)
    : ThvBaseSortEngine(runs, index, dictionary), capacity_(std::max(1, buffer_bytes / slot_size_)) {
  // A slot larger than buffer_bytes still gives a capacity of one; 1000 bytes with slots of 300
  // give 3.
  buffer_.resize(static_cast<size_t>(capacity_) * slot_size_);
  order_.resize(static_cast<size_t>(capacity_));
  for (TOpenRun& open : open_) open.current.resize(static_cast<size_t>(record_length_));
  previous_.resize(static_cast<size_t>(record_length_));
  copy_.resize(static_cast<size_t>(record_length_));
}

std::unique_ptr<ThvBaseSortEngine> ThvMergeSortEngine::Create(ISortRunStore& runs, const ThvIndexDescriptor& index,
                                                              const ThvDataDictionary& dictionary) {
  return std::make_unique<ThvMergeSortEngine>(runs, index, dictionary);
}

int32_t ThvMergeSortEngine::Put(const uint8_t* record) {
  // Adding once reading has begun would lose the record or break the merge order.
  if (state_ == TState::sReading) return hverr::kInternal;
  state_ = TState::sAdding;
  // The full buffer is written out only when another record arrives, so input that fits exactly
  // needs no run. If this fails, the new record has not been added.
  if (count_ == capacity_) {
    try {
      SortBuffer();
      WriteRun();
    } catch (const EhvBaseException& e) {
      return e.Code();
    }
    write_position_ = 0;
  }
  std::memcpy(buffer_.data() + write_position_, record, static_cast<size_t>(record_length_));
  write_position_ += static_cast<size_t>(slot_size_);
  ++count_;
  ++total_;
  return 0;
}

// A quicksort of the slot numbers with an explicit stack; the larger part is pushed and the smaller
// one sorted next, so the stack never holds more than log2(n) ranges.
void ThvMergeSortEngine::SortBuffer() {
  int32_t n = count_;
  for (int32_t i = 0; i < n; ++i) order_[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
  if (n < 2) return;
  auto below = [this](int32_t x, int32_t y) {
    return comparer_->Compare(Slot(order_[static_cast<size_t>(x)]), Slot(order_[static_cast<size_t>(y)])) < 0;
  };
  auto swap = [this](int32_t x, int32_t y) { std::swap(order_[static_cast<size_t>(x)], order_[static_cast<size_t>(y)]); };
  std::pair<int32_t, int32_t> stack[32];
  int top = 0;
  stack[top++] = {0, n - 1};
  int steps = 0;
  while (top > 0) {
    auto [lo, hi] = stack[--top];
    while (lo < hi) {
      int32_t j = lo, k = hi, m = lo + (hi - lo + 1) / 2;
      if (hi - lo + 1 >= 16) {
        // Median of three; afterwards lo and hi bound both scans, and the pivot waits at k - 1.
        if (below(m, j)) swap(m, j);
        if (below(k, j)) swap(k, j);
        if (below(k, m)) swap(k, m);
        swap(m, k - 1);
        m = k - 1;
        k = k - 2;
        j = j + 1;
      }
      // The pointer stays good during the swaps, because only the numbers in order_ move and the
      // records stay in their slots.
      const uint8_t* pivot = Slot(order_[static_cast<size_t>(m)]);
      int32_t a, b;
      for (;;) {
        while (comparer_->Compare(Slot(order_[static_cast<size_t>(j)]), pivot) < 0) ++j;
        while (comparer_->Compare(pivot, Slot(order_[static_cast<size_t>(k)])) < 0) --k;
        // A swapped pair, or one element where both scans meet, drops out of the range; crossed
        // scans give the bounds as they are. Keys 3, 1, 2 have pivot 1: 3 and 1 are swapped, a = 0
        // and b = 1, and positions 1 to 2 are sorted next.
        if (j < k) {
          swap(j, k);
          a = k - 1;
          b = j + 1;
        } else if (j == k) {
          a = k - 1;
          b = j + 1;
        } else {
          a = k;
          b = j;
        }
        if (++steps % 100 == 0) CheckTimeout();
        if (a < b) break;
        j = b;
        k = a;
      }
      if (a - lo < hi - b) {
        if (b < hi) stack[top++] = {b, hi};
        hi = a;
      } else {
        if (lo < a) stack[top++] = {lo, a};
        lo = b;
      }
    }
  }
}

void ThvMergeSortEngine::WriteRun() {
  std::unique_ptr<ISortRun> run = runs_store_.CreateRun(run_dictionary_);
  for (int32_t i = 0; i < count_; ++i) run->Append(Slot(order_[static_cast<size_t>(i)]));
  // The run joins runs_ and count_ drops to 0 only after every append worked; if one throws, the
  // buffer still counts its records.
  runs_.push_back(std::move(run));
  count_ = 0;
}

// An empty run is erased and takes no place in open_, so callers must step their iterator past the
// run before the call.
void ThvMergeSortEngine::Open(TRunList::iterator run) {
  (*run)->Rewind();
  TOpenRun& open = open_[static_cast<size_t>(open_count_)];
  if (!(*run)->Read(open.current.data())) {
    runs_.erase(run);
    return;
  }
  open.run = run;
  ++open_count_;
}

void ThvMergeSortEngine::Advance(int open_run) {
  TOpenRun& open = open_[static_cast<size_t>(open_run)];
  if ((*open.run)->Read(open.current.data())) return;
  runs_.erase(open.run);
  --open_count_;
  // The last open run fills the gap, so open runs stay at 0 to open_count_ - 1, and an index taken
  // from Smallest earlier no longer holds. Swapping leaves a record buffer in both places.
  if (open_run != open_count_) std::swap(open, open_[static_cast<size_t>(open_count_)]);
}

// Needs at least one open run. On a tie the lowest index wins, since only a strictly smaller
// record replaces best.
int ThvMergeSortEngine::Smallest() const {
  int best = 0;
  for (int i = 1; i < open_count_; ++i)
    if (comparer_->Compare(open_[static_cast<size_t>(i)].current.data(), open_[static_cast<size_t>(best)].current.data()) < 0)
      best = i;
  return best;
}

// Needs at least kMergeWidth runs, as the opening loop has no end check. A pass removes that many
// and adds one at the back: with a width of 4, 10 runs would become 7, then 4.
void ThvMergeSortEngine::MergeIntoNewRun() {
  open_count_ = 0;
  auto first = runs_.begin();
  for (int i = 0; i < kMergeWidth; ++i) Open(first++);
  std::unique_ptr<ISortRun> target = runs_store_.CreateRun(run_dictionary_);
  ISortRun* into = target.get();
  runs_.push_back(std::move(target));
  int64_t merged = 0;
  while (open_count_ > 0) {
    int best = Smallest();
    into->Append(open_[static_cast<size_t>(best)].current.data());
    Advance(best);
    if (++merged % 1000 == 0) CheckTimeout();
  }
}

void ThvMergeSortEngine::Finish() {
  if (state_ == TState::sReading) {
    if (failure_ != 0) throw EhvMergeSortEngineException(failure_);
    return;
  }
  // Marks the buffer as used up, so that a failure below leaves Peek nothing to return; only the
  // path without runs sets it back to 0.
  read_position_ = count_;
  state_ = TState::sReading;
  if (count_ == 0 && total_ == 0) return;
  try {
    SortBuffer();
    if (runs_.empty()) {
      read_position_ = 0;
      return;
    }
    WriteRun();
    while (runs_.size() > static_cast<size_t>(kMergeWidth)) MergeIntoNewRun();
    open_count_ = 0;
    for (auto run = runs_.begin(); run != runs_.end() && open_count_ < kMergeWidth;) Open(run++);
  } catch (const EhvBaseException& e) {
    // Nothing more can be read in order once a run is lost: every later read reports the failure.
    failure_ = e.Code();
    open_count_ = 0;
    throw EhvMergeSortEngineException(e.Code());
  }
}

int32_t ThvMergeSortEngine::FinishCode() {
  try {
    Finish();
  } catch (const EhvBaseException& e) {
    return e.Code();
  }
  return 0;
}

// The returned pointer leads into the engine's own memory, which Consume may overwrite with the
// next record, so callers copy first.
ThvMergeSortEngine::TNext ThvMergeSortEngine::Peek() const {
  if (open_count_ > 0) {
    int best = Smallest();
    return {open_[static_cast<size_t>(best)].current.data(), best};
  }
  if (read_position_ >= count_) return {nullptr, -1};
  return {Slot(order_[static_cast<size_t>(read_position_)]), -1};
}

void ThvMergeSortEngine::Consume(const TNext& next) {
  if (next.open_run < 0) {
    ++read_position_;
    return;
  }
  try {
    Advance(next.open_run);
  } catch (const EhvBaseException& e) {
    failure_ = e.Code();
    open_count_ = 0;
    throw EhvMergeSortEngineException(e.Code());
  }
}

int32_t ThvMergeSortEngine::Get(uint8_t* record) {
  if (int32_t code = FinishCode()) return code;
  TNext next = Peek();
  if (!next.record) return kAtEnd;
  if (record) std::memcpy(record, next.record, static_cast<size_t>(record_length_));
  try {
    Consume(next);
  } catch (const EhvBaseException& e) {
    return e.Code();
  }
  return 0;
}

bool ThvMergeSortEngine::ScanRecords(uint8_t* buffer, bool* group_start, bool one_group,
                                     const TScanCallback& callback) {
  Finish();
  bool handed = false;
  for (TNext next = Peek(); next.record; next = Peek()) {
    bool first_of_group = !handed || comparer_->Compare(previous_.data(), next.record) != 0;
    // Leaves before Consume, so the next group's first record waits for the next call: keys 5, 5,
    // 7 hand over two records, and 7 opens the following group.
    if (one_group && handed && first_of_group) break;
    uint8_t* target = buffer ? buffer : copy_.data();
    std::memcpy(target, next.record, static_cast<size_t>(record_length_));
    std::memcpy(previous_.data(), next.record, static_cast<size_t>(record_length_));
    // Consumed before the callback, so a record on which the callback stops counts as read and is
    // not handed out again.
    Consume(next);
    handed = true;
    if (group_start) *group_start = first_of_group;
    if (callback(target) == kStopScan) return false;
  }
  return handed;
}

bool ThvMergeSortEngine::Scan(uint8_t* buffer, bool* group_start, const TScanCallback& callback) {
  return ScanRecords(buffer, group_start, false, callback);
}

bool ThvMergeSortEngine::ScanGroup(uint8_t* buffer, const TScanCallback& callback) {
  return ScanRecords(buffer, nullptr, true, callback);
}

}  // namespace halvo
