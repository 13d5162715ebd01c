#include "unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

namespace diagcopy {
namespace {

bool is_open(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

// No silent int conversion: a handle cannot be passed where a bare
// descriptor is expected and so be closed twice or leaked.
static_assert(!std::is_convertible_v<UniqueFd, int>);
static_assert(!std::is_constructible_v<UniqueFd, const UniqueFd&>);

TEST(UniqueFdTest, ClosesOnceWhateverHappensToTheHandle) {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    UniqueFd first(fd);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), fd);
    UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd));

  fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    UniqueFd owner(fd);
    EXPECT_EQ(owner.release(), fd);
    EXPECT_FALSE(owner.ok());
  }
  EXPECT_TRUE(is_open(fd));  // released: the caller owns it now
  close(fd);
}

// A failure is reported after the handles of the failed step are dropped:
// the close must not replace the errno that told why.
TEST(UniqueFdTest, ClosingKeepsErrno) {
  UniqueFd bad(1 << 20);  // not open: its close fails with EBADF
  errno = ENOSPC;
  bad.reset();
  EXPECT_EQ(errno, ENOSPC);

  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  errno = EROFS;
  { const UniqueFd owner(fd); }
  EXPECT_EQ(errno, EROFS);
  EXPECT_FALSE(is_open(fd));
}

}  // namespace
}  // namespace diagcopy
