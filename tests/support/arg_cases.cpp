// arg_cases.cpp - runs argument-check tables and proves nothing was written.

#include "support/arg_cases.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace zqtest {

// Refills one ArgEnv for each case, lets the case prepare it, then compares every byte with a
// snapshot once the call returns.
void run_arg_cases(const std::vector<ArgCase>& cases) {
  auto env = std::make_unique<ArgEnv>();
  auto before = std::make_unique<ArgEnv>();
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Filling the whole struct gives padding a known value too, so memcmp can cover it.
    std::memset(env.get(), 0xA5, sizeof(ArgEnv));
    for (int i = 0; i < 8; ++i) env->len[i] = 64;
    for (int i = 0; i < 4; ++i) {
      env->src_ptr[i] = env->src;
      env->dst_ptr[i] = env->dst;
    }
    if (c.prepare) c.prepare(*env);
    std::memcpy(before.get(), env.get(), sizeof(ArgEnv));
    EXPECT_EQ(c.call(*env), c.expected);
    EXPECT_EQ(std::memcmp(before.get(), env.get(), sizeof(ArgEnv)), 0) << "the call wrote something";
  }
}

}  // namespace zqtest
