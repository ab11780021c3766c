// CancelTest.cpp: the tool's interrupt handler and the flag it sets.
#include <gtest/gtest.h>

#include <csignal>

#include "cli/Cancel.h"

namespace {

TEST(CancelTest, InterruptSetsTheFlagAndASecondOneWouldEndTheProcess) {
  fr::cli::InstallInterruptHandlers();
  ASSERT_FALSE(fr::cli::CancelFlag().load());
  std::raise(SIGINT);
  EXPECT_TRUE(fr::cli::CancelFlag().load());
  // The handler gave SIGINT its default action back.
  const auto previous = std::signal(SIGINT, SIG_IGN);
  EXPECT_EQ(previous, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  fr::cli::CancelFlag() = false;
}

}  // namespace
