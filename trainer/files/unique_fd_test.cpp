#include "files/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <utility>

namespace kelmo {
namespace {

// An owner that converted to int by itself could be passed where a
// descriptor is handed over, and closed twice.
static_assert(!std::is_convertible_v<UniqueFd, int>);
static_assert(!std::is_copy_constructible_v<UniqueFd>);

TEST(FdOwnerTest, DescriptorsCloseOnceAndKeepErrno) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  UniqueFd read_end(pipe_fds[0]);
  {
    UniqueFd write_end(pipe_fds[1]);
    UniqueFd moved(std::move(write_end));
    EXPECT_EQ(write_end.get(), -1);
    ASSERT_TRUE(write_all(moved.get(), "abc", 3));
    errno = ENOSPC;
  }  // the write end closes here, and only here
  EXPECT_EQ(errno, ENOSPC) << "closing must not overwrite the errno a caller reports";
  char buffer[8];
  EXPECT_EQ(::read(read_end.get(), buffer, sizeof buffer), 3);
  EXPECT_EQ(::read(read_end.get(), buffer, sizeof buffer), 0) << "the write end is closed";
  EXPECT_NE(::fcntl(read_end.get(), F_GETFD), -1);

  errno = 0;
  EXPECT_FALSE(write_all(-1, "x", 1));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace kelmo
