#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <thread>

#include "include/FloatBlock.h"
#include "include/MappedPages.h"
#include "include/Memory.h"
#include "include/Stop.h"

namespace {

// A folder tree that looks like /sys/fs/cgroup, and a list of own groups.
class FakeGroups {
 public:
  FakeGroups() {
    if (mkdtemp(root_) == nullptr) ADD_FAILURE() << "no scratch folder";
  }
  ~FakeGroups() { std::system((std::string("rm -rf '") + root_ + "'").c_str()); }

  void limit(const std::string& folder, const std::string& file, const std::string& value) {
    std::system((std::string("mkdir -p '") + root_ + folder + "'").c_str());
    std::ofstream(root_ + folder + "/" + file) << value << "\n";
  }
  std::string root() const { return root_; }
  std::string groups(const std::string& text) {
    const std::string path = root() + "/self";
    std::ofstream(path) << text;
    return path;
  }

 private:
  char root_[32] = "/tmp/ibcc_groups_XXXXXX";
};

double physical() {
  return static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
}

TEST(AvailableMemory, TakesTheLeastLimitOfTheGroupsAboveTheProcess) {
  const struct {
    const char* name;
    const char* ownGroups;
    double expected;  // 0: the machine's memory
  } cases[] = {
      {"v2 group itself", "0::/a/b\n", 3e6},
      {"v2 parent is lower", "0::/a/b/c\n", 3e6},
      {"v2 no limit", "0::/x\n", 0},
      {"v1 memory controller", "4:memory:/p\n0::/\n", 5e6},
      {"v1 among controllers", "3:cpu,memory:/p/q\n", 5e6},
      {"v1 other controller only", "3:cpu:/p\n", 0},
      {"both: the least", "4:memory:/p\n0::/a/b\n", 3e6},
  };
  FakeGroups fake;
  fake.limit("/a", "memory.max", "3000000");
  fake.limit("/a/b", "memory.max", "max");
  fake.limit("/a/b/c", "memory.max", "9000000");
  fake.limit("/x", "memory.max", "max");
  fake.limit("/memory/p", "memory.limit_in_bytes", "5000000");
  fake.limit("/memory/p/q", "memory.limit_in_bytes", "9223372036854771712");
  for (const auto& c : cases) {
    const double expected = c.expected > 0 ? c.expected : physical();
    EXPECT_EQ(availableMemoryBytes(fake.root(), fake.groups(c.ownGroups)), expected) << c.name;
  }
}

TEST(AvailableMemory, HonoursTheAddressSpaceLimit) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "the address space is already limited";
  // Once before the limit is lowered, so that the allocator holds what the
  // call needs (the sanitizer build maps memory for its first blocks).
  availableMemoryBytes("/nonexistent", "/nonexistent");
  struct rlimit lower = saved;
  lower.rlim_cur = 123456789;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lower), 0);
  const double available = availableMemoryBytes("/nonexistent", "/nonexistent");
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  EXPECT_EQ(available, 123456789.0);
}

// The sanitizer build's allocator reports a failed allocation itself, so the
// handler that the standard library calls on one is called directly.
TEST(OutOfMemoryDeathTest, EndsWithOneLineAndTheStopStatus) {
  EXPECT_EXIT(
      {
        stopOnOutOfMemory();
        std::get_new_handler()();
      },
      testing::ExitedWithCode(kStopStatus),
      "^ERROR: out of memory: the run needs more memory than this process may use\n$");
}

// Vectors on either side of the mapped size keep their values through a
// copy, growth and a move, and give their blocks back the way they got them.
TEST(MappedVector, HoldsItsValuesOnTheHeapAndInMappedPages) {
  for (const std::size_t count : {std::size_t{1000}, mapped::kMappedBytes / sizeof(double) + 3}) {
    mapped::Vector<double> values(count, 0.5);
    for (std::size_t i = 0; i < count; i += 4099) values[i] = static_cast<double>(i);
    mapped::Vector<double> copy = values;
    copy.resize(2 * count, 2.0);  // from the heap to mapped pages, or to more of them
    const mapped::Vector<double> moved = std::move(copy);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(moved[i], i % 4099 == 0 ? static_cast<double>(i) : 0.5) << count << ' ' << i;
    }
    EXPECT_EQ(moved[2 * count - 1], 2.0);
  }
  // A failure is the new-handler's, as for operator new.
  EXPECT_EXIT(
      {
        stopOnOutOfMemory();
        mapped::Vector<double> impossible(std::size_t{1} << 50);
      },
      testing::ExitedWithCode(kStopStatus), "^ERROR: out of memory");
}

// Within the scope, a failed allocation on its thread throws, for FloatBlock's
// own failures too (here a size that no memory can hold); after the scope, and
// on any other thread meanwhile, it ends the run as before.
TEST(OutOfMemoryDeathTest, AScopeMakesAFailureThrowOnItsThreadOnly) {
  EXPECT_EXIT(
      {
        stopOnOutOfMemory();
        {
          const AllocationFailureThrows scope;
          try {
            FloatBlock block;
            block.reserve(static_cast<std::size_t>(-1) / sizeof(float));
          } catch (const std::bad_alloc&) {
            std::cerr << "thrown" << std::endl;
          }
        }
        std::get_new_handler()();
      },
      testing::ExitedWithCode(kStopStatus),
      "^thrown\nERROR: out of memory: the run needs more memory than this process may use\n$");
  EXPECT_EXIT(
      {
        stopOnOutOfMemory();
        const AllocationFailureThrows scope;
        std::thread([] { std::get_new_handler()(); }).join();
      },
      testing::ExitedWithCode(kStopStatus), "^ERROR: out of memory");
}

// The malloc arenas that malloc_info lists.
int noArenas() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  malloc_info(0, out);
  std::fclose(out);
  int count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  std::free(text);
  return count;
}

// A thread that allocates takes an arena of its own, unless the address space
// is limited. Each case runs in a fresh process, which has the one arena.
TEST(MallocArenasDeathTest, ThreadsShareOneUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for malloc";
#endif
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  if (saved.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "the address space is already limited";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool limited : {true, false}) {
    EXPECT_EXIT(
        {
          struct rlimit lower = saved;
          lower.rlim_cur = std::size_t{4} << 30;
          if (limited && setrlimit(RLIMIT_AS, &lower) != 0) std::exit(99);
          shareOneArenaUnderAddressLimit();
          std::thread([] {
            void* volatile block = std::malloc(64);
            std::free(block);
          }).join();
          std::exit(noArenas());
        },
        testing::ExitedWithCode(limited ? 1 : 2), "")
        << (limited ? "limited" : "unlimited");
  }
}

}  // namespace
