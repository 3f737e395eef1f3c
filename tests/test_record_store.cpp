#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "include/RecordStore.h"

namespace {

using Epochs = std::vector<std::size_t>;

// Sources of one value per row, which is the row's epoch: a row that moved
// away from its epoch shows. The first source's values are its epochs plus
// `shift`, those they stand for once it goes on from another.
RecordStore storeOf(const std::vector<Epochs>& sources, std::size_t shift = 0) {
  RecordStore store(2);
  for (const Epochs& epochs : sources) {
    store.addSource();
    for (const std::size_t e : epochs) store.append(e)[0] = static_cast<float>(shift + e);
    shift = 0;
  }
  return store;
}

void expectSources(const RecordStore& store, const std::vector<Epochs>& expected) {
  ASSERT_EQ(store.size(), expected.size());
  for (std::size_t s = 0; s < expected.size(); ++s) {
    const SourceRecords records = store[s];
    ASSERT_EQ(records.size(), expected[s].size()) << "source " << s;
    for (std::size_t r = 0; r < records.size(); ++r) {
      EXPECT_EQ(records.epoch(r), expected[s][r]) << "source " << s << " row " << r;
      EXPECT_EQ(records[r][0], static_cast<float>(expected[s][r])) << "source " << s << " row " << r;
      EXPECT_EQ(records[r][1], 0.0f) << "source " << s << " row " << r;
    }
  }
}

// Every source of a store keeps its own epochs, whatever the sources around it.
TEST(RecordStore, EachSourceKeepsItsEpochsOnceOneIsLeftOut) {
  const struct {
    Epochs epochs;
    bool dense;
    std::size_t firstFrom2;
  } sources[] = {
      {{0, 1, 2, 3}, true, 2},
      {{}, true, 0},
      {{1, 2}, false, 1},  // the first epoch left out
      {{0, 1}, true, 2},   // after a source with a list
      {{0, 2, 5}, false, 1},
      {{}, true, 0},
      {{3, 4}, false, 0},
      {{0}, true, 1},
  };
  std::vector<Epochs> all;
  for (const auto& source : sources) all.push_back(source.epochs);
  const RecordStore store = storeOf(all);
  expectSources(store, all);
  for (std::size_t s = 0; s < store.size(); ++s) {
    EXPECT_EQ(store[s].dense(), sources[s].dense) << "source " << s;
    EXPECT_EQ(store[s].firstRowFrom(2), sources[s].firstFrom2) << "source " << s;
  }
  EXPECT_EQ(store.noRows(), 14u);
}

// As the parts of a file are joined: the later part's first source may go on
// with the last one held, its epochs counted from `first`.
TEST(RecordStore, AppendAllRenumbersTheRowsThatGoOn) {
  const struct {
    std::vector<Epochs> held;
    std::vector<Epochs> later;
    bool continued;
    std::size_t first;
    std::vector<Epochs> joined;
    bool lastDense;
  } cases[] = {
      {{{0, 1, 2}}, {{0, 1}}, true, 3, {{0, 1, 2, 3, 4}}, true},  // one run: no list of epochs
      {{{0, 1, 2}}, {{0, 1}}, true, 5, {{0, 1, 2, 5, 6}}, false},  // a gap between
      {{{0, 1, 2}}, {{1, 2}}, true, 3, {{0, 1, 2, 4, 5}}, false},  // the later first row left out
      {{{0, 2}}, {{0, 1}}, true, 4, {{0, 2, 4, 5}}, false},       // a list already
      {{{}}, {{0, 1}}, true, 0, {{0, 1}}, true},
      {{{0, 1}}, {{}}, true, 2, {{0, 1}}, true},
      {{{0, 1}, {0, 3}}, {{1}, {0, 1}, {2}}, true, 4, {{0, 1}, {0, 3, 5}, {0, 1}, {2}}, false},
      {{{0, 1}, {0, 3}}, {{1}, {0, 1}, {}}, false, 0, {{0, 1}, {0, 3}, {1}, {0, 1}, {}}, true},
      {{{5}}, {{0}, {1, 2}}, false, 0, {{5}, {0}, {1, 2}}, false},
  };
  for (const auto& c : cases) {
    RecordStore store = storeOf(c.held);
    store.appendAll(storeOf(c.later, c.continued ? c.first : 0), c.continued, c.first);
    SCOPED_TRACE(testing::Message() << "case with " << c.joined.size() << " sources, first " << c.first);
    expectSources(store, c.joined);
    EXPECT_EQ(store[store.size() - 1].dense(), c.lastDense);
    EXPECT_EQ(store, storeOf(c.joined));
  }
}

}  // namespace
