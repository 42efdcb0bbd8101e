// The self-check report is read by other tools: its lines are compared here
// byte for byte with the fixed format.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// Runs the demo program as a child process, collects its whole standard output, then checks the
// exit status and the text. The status is checked as well as the report because a calling tool may
// look at either one.
TEST(Harness, ReportMatchesFormatByteForByte) {
  FILE* p = popen(KESTREL_HARNESS_DEMO, "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  // Reading to end of file comes before pclose, which closes the pipe and waits: closing early
  // could cut the report short or kill the child on its next write.
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose returns a wait status, not the exit code, hence the decoding below.
  const int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  // Nine of the eleven tests fail, and the demo exits with what UnityEnd returns.
  EXPECT_EQ(WEXITSTATUS(status), 9);

  // Adjacent literals join, so a report line ends only at \n; the doubled backslash stands for one
  // printed backslash.
  const std::string expected =
      "selfcheck/tests.cpp:2000:passes:PASS\n"
      "selfcheck/tests.cpp:342:equal_fails:FAIL: Expected -1 Was 0. TRGSW SUB FAILED.\n"
      "selfcheck/tests.cpp:1363:equal_int_fails:FAIL: Expected 7 Was 3. Tensor prod failed.\n"
      "selfcheck/tests.cpp:150:within_fails_no_wrap:FAIL: Values Not Within Delta 0x1000000000000000 "
      "Expected 0x0000000000000001 Was 0xFFFFFFFFFFFFFFFF. 10000 TLWE additions failed\n"
      "selfcheck/tests.cpp:238:array_fails_at_five:FAIL: Values Not Within Delta 10 Element 5 "
      "Expected 5 Was -100. DFT transform failed.\n"
      "selfcheck/tests.cpp:20:array_null_actual:FAIL: Actual pointer was NULL. null\n"
      "selfcheck/tests.cpp:77:doubles_nan:FAIL: Expected 1e-06 Was nan. Variance of one variable.\n"
      "selfcheck/tests.cpp:105:doubles_small:FAIL: Expected 0.01 Was 1e-06. tab\\x09here\n"
      "selfcheck/tests.cpp:31:second_check_fails:FAIL: Expected 1 Was 2. second\n"
      "selfcheck/tests.cpp:2009:cyclic_passes_across_the_wraps:PASS\n"
      "selfcheck/tests.cpp:42:cyclic_array_reports_first_real_failure:FAIL: Values Not Within Delta 10 "
      "Element 5 Expected 7 Was 107. cyclic\n"
      "\n"
      "-----------------------\n"
      "11 Tests 9 Failures 0 Ignored \n"
      "FAIL\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
