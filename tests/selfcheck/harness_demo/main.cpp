// Makes every kind of check fail once (and a few pass), so that the harness
// test can compare the report byte for byte with its fixed format.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "scenarios.h"

namespace {

// Small functions feed the check routines inputs with a known outcome, and main runs them in turn
// between UnityBegin and UnityEnd. A failing check ends its function, so each test yields one
// report line, carrying the number passed to the failing check, or the registration number when
// the test passes. Those numbers, the failure messages and the order of runs are repeated in the
// harness test's expected text, so both must change together.
void passes() {
  check_equal(5, 5, 10, "equal");
  // The bound is inclusive: 7 and 8 differ by exactly the delta of 1.
  check_within_hex64(1, 7, 8, 11, "within");
  uint64_t a[3] = {1, 2, 3};
  check_array_within(0, a, a, 3, 12, "same storage");
  check_doubles_within(0.5, 1.0, 1.25, 13, "doubles");
}

void equal_fails() {
  check_equal(-1, 0, 342, "TRGSW SUB FAILED.");
}
void equal_int_fails() {
  check_equal(7, 3, 1363, "Tensor prod failed.", UNITY_DISPLAY_STYLE_INT);
}

void within_fails_no_wrap() {
  // 1 and 2^64 - 1 are far apart: the comparison is not cyclic.
  check_within_hex64(uint64_t{1} << 60, 1, UINT64_MAX, 150, "10000 TLWE additions failed");
}

void array_fails_at_five() {
  int64_t e[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  // Elements 5 (off by 105) and 7 (off by 993) both exceed 10; only the first is reported.
  int64_t a[8] = {0, 1, 2, 3, 4, -100, 6, 1000};
  check_array_within(10, reinterpret_cast<uint64_t*>(e), reinterpret_cast<uint64_t*>(a), 8, 238,
                     "DFT transform failed.");
}

void array_null_actual() {
  uint64_t e[1] = {0};
  check_array_within(0, e, nullptr, 1, 20, "null");
}

void doubles_nan() {
  // A NaN must fail, although every ordered comparison with it is false.
  check_doubles_within(1e-05, 1e-06, std::nan(""), 77, "Variance of one variable.");
}
void doubles_small() {
  // The tab in the message is reported as the escape \x09, keeping the report printable.
  check_doubles_within(0.001, 0.01, 1e-06, 105, "tab\there");
}

void second_check_fails() {
  check_equal(1, 1, 30, "first");
  check_equal(1, 2, 31, "second");
  check_equal(1, 3, 32, "never reached");
}

void cyclic_passes_across_the_wraps() {
  // UINT64_MAX - 3 lies 5 steps from 1 going through 0, within 16.
  check_torus_within(16, 1, UINT64_MAX - 3, 40, "across 0");
  const uint64_t half = uint64_t{1} << 63;
  uint64_t e[3] = {half - 2, 5, half + 1};
  uint64_t a[3] = {half + 3, UINT64_MAX, half - 4};
  check_torus_array_within(16, e, a, 3, 41, "across 1/2");
}

void cyclic_array_reports_first_real_failure() {
  const uint64_t half = uint64_t{1} << 63;
  uint64_t e[7] = {half - 1, 0, 0, 0, 0, 7, 0};
  // Element 0 is only 2 away across the sign change, so element 5, off by 100, is the first
  // failure.
  uint64_t a[7] = {half + 1, 0, 0, 0, 0, 7 + 100, half};
  check_torus_array_within(10, e, a, 7, 42, "cyclic");
}

}  // namespace

int main() {
  UnityBegin("selfcheck/tests.cpp");
  UnityDefaultTestRun(passes, "passes", 2000);
  UnityDefaultTestRun(equal_fails, "equal_fails", 2001);
  UnityDefaultTestRun(equal_int_fails, "equal_int_fails", 2002);
  UnityDefaultTestRun(within_fails_no_wrap, "within_fails_no_wrap", 2003);
  UnityDefaultTestRun(array_fails_at_five, "array_fails_at_five", 2004);
  UnityDefaultTestRun(array_null_actual, "array_null_actual", 2005);
  UnityDefaultTestRun(doubles_nan, "doubles_nan", 2006);
  UnityDefaultTestRun(doubles_small, "doubles_small", 2007);
  UnityDefaultTestRun(second_check_fails, "second_check_fails", 2008);
  UnityDefaultTestRun(cyclic_passes_across_the_wraps, "cyclic_passes_across_the_wraps", 2009);
  UnityDefaultTestRun(cyclic_array_reports_first_real_failure, "cyclic_array_reports_first_real_failure",
                      2010);
  return UnityEnd();
}
