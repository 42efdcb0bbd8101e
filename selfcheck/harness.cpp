/*
 * Runs scenarios one after another and writes a line-based report to stdout, with the global Unity
 * as the only state shared by runner, checks and printers. UnityBegin has to come first, since it
 * clears the counters and sets the path printed on result lines. A check that holds simply
 * returns; one that does not prints its line, sets CurrentTestFailed and throws ScenarioAbort,
 * which unwinds to UnityDefaultTestRun. The runner then turns the flags into counts, and UnityEnd
 * prints those counts and returns the failures.
 */
#include "harness.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

UNITY_STORAGE_T Unity;

namespace {

// Thrown by a failing check; caught by the scenario guard.
struct ScenarioAbort {};

void print_char(char c) {
  // Without this cast a negative char would be sign-extended in the printf below: byte 0xE9 must
  // give \xE9, not \xFFFFFFE9.
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= ' ' && u <= '~') {
    std::putchar(c);
  } else if (c == '\r') {
    std::fputs("\\r", stdout);
  } else if (c == '\n') {
    std::fputs("\\n", stdout);
  } else {
    std::printf("\\x%02X", u);
  }
}

void print_text(const char* s) {
  if (s == nullptr) return;
  for (; *s != '\0'; ++s) print_char(*s);
}

void print_signed(int64_t v) {
  // Ample for the longest value, "-9223372036854775808": 20 characters and the terminator.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRId64, v);
  print_text(buf);
}

void print_unsigned(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRIu64, v);
  print_text(buf);
}

void print_number(int64_t v, UNITY_DISPLAY_STYLE_T style) {
  // Hexadecimal shows the bit pattern, so -1 prints as 0xFFFFFFFFFFFFFFFF; both other styles print
  // signed decimal.
  if (style == UNITY_DISPLAY_STYLE_HEX64) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016" PRIX64, static_cast<uint64_t>(v));
    print_text(buf);
  } else {
    print_signed(v);
  }
}

void print_double(double d) {
  if (std::isnan(d)) {
    print_text("nan");
  } else if (std::isinf(d)) {
    print_text(d < 0 ? "-inf" : "inf");
  } else if (d == 0.0) {
    print_text("0");
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", d);
    print_text(buf);
  }
}

void print_location(uint32_t line) {
  print_text(Unity.TestFile);
  print_char(':');
  print_unsigned(line);
  print_char(':');
  print_text(Unity.CurrentTestName);
  print_char(':');
}

// Prints "path:line:name:FAIL:" and the detail texts of the scenario.
void fail_begin(uint32_t line) {
  print_location(line);
  print_text("FAIL:");
  // The second detail is printed only when the first is set.
  if (Unity.CurrentDetail1 != nullptr) {
    print_text(" ");
    print_text(Unity.CurrentDetail1);
    if (Unity.CurrentDetail2 != nullptr) {
      print_text(" ");
      print_text(Unity.CurrentDetail2);
    }
  }
}

[[noreturn]] void fail_end(const char* msg) {
  if (msg != nullptr && *msg != '\0') {
    print_text(". ");
    print_text(msg);
  }
  // Set before the throw because the runner counts failures from this flag, not from the
  // exception. It also stops later checks if the scenario itself swallows the exception.
  Unity.CurrentTestFailed = true;
  throw ScenarioAbort{};
}

// A check entered after a failure (or an ignore) goes straight back.
void skip_if_done() {
  if (Unity.CurrentTestFailed || Unity.CurrentTestIgnored) throw ScenarioAbort{};
}

}  // namespace

void UnityBegin(const char* filename) {
  Unity = UNITY_STORAGE_T{};
  Unity.TestFile = filename;
}

void UnityDefaultTestRun(UnityTestFunction Func, const char* FuncName, int FuncLineNum) {
  Unity.CurrentTestName = FuncName;
  Unity.CurrentTestLineNumber = static_cast<uint64_t>(FuncLineNum);
  // Cleared so that a failure here cannot print details left by the previous scenario.
  Unity.CurrentDetail1 = nullptr;
  Unity.CurrentDetail2 = nullptr;
  Unity.NumberOfTests++;
  try {
    Func();
  } catch (const ScenarioAbort&) {
    // The failing check has printed its line already.
  }
  // Ignored is tested first, so a scenario with both flags set counts as ignored, not as failed.
  if (Unity.CurrentTestIgnored) {
    Unity.TestIgnores++;
  } else if (Unity.CurrentTestFailed) {
    Unity.TestFailures++;
  } else {
    print_location(static_cast<uint32_t>(Unity.CurrentTestLineNumber));
    print_text("PASS");
  }
  // A flag left set would make the first check of the next scenario abort at once.
  Unity.CurrentTestFailed = false;
  Unity.CurrentTestIgnored = false;
  // Ends the PASS or FAIL line, which the code above leaves open; the flush gets it out before the
  // next scenario starts.
  std::putchar('\n');
  std::fflush(stdout);
}

int UnityEnd() {
  std::putchar('\n');
  print_text("-----------------------");
  std::putchar('\n');
  print_signed(static_cast<int64_t>(Unity.NumberOfTests));
  print_text(" Tests ");
  print_signed(static_cast<int64_t>(Unity.TestFailures));
  print_text(" Failures ");
  print_signed(static_cast<int64_t>(Unity.TestIgnores));
  print_text(" Ignored ");
  std::putchar('\n');
  print_text(Unity.TestFailures == 0 ? "OK" : "FAIL");
  std::putchar('\n');
  std::fflush(stdout);
  return static_cast<int>(Unity.TestFailures);
}

void UnityAssertEqualNumber(int64_t expected, int64_t actual, const char* msg, uint32_t lineNumber,
                            UNITY_DISPLAY_STYLE_T style) {
  skip_if_done();
  if (expected == actual) return;
  fail_begin(lineNumber);
  print_text(" Expected ");
  print_number(expected, style);
  print_text(" Was ");
  print_number(actual, style);
  fail_end(msg);
}

// Distance is taken in unsigned order, so -1 and 0 are 2^64 - 1 apart here, whereas the array
// check below finds them 1 apart. A difference equal to delta passes.
void UnityAssertNumbersWithin(uint64_t delta, int64_t expected, int64_t actual, const char* msg,
                              uint32_t lineNumber, UNITY_DISPLAY_STYLE_T style) {
  skip_if_done();
  const uint64_t e = static_cast<uint64_t>(expected);
  const uint64_t a = static_cast<uint64_t>(actual);
  const uint64_t diff = e > a ? e - a : a - e;
  if (diff <= delta) return;
  fail_begin(lineNumber);
  print_text(" Values Not Within Delta ");
  print_number(static_cast<int64_t>(delta), style);
  print_text(" Expected ");
  print_number(expected, style);
  print_text(" Was ");
  print_number(actual, style);
  fail_end(msg);
}

void UnityAssertNumbersArrayWithin(uint64_t delta, const void* expected, const void* actual,
                                   uint32_t num_elements, const char* msg, uint32_t lineNumber,
                                   UNITY_DISPLAY_STYLE_T /*style*/, UNITY_FLAGS_T flags) {
  skip_if_done();
  // The same pointer passes without reading elements, two nulls included; past this line at most
  // one pointer is null.
  if (expected == actual) return;
  if (expected == nullptr) {
    fail_begin(lineNumber);
    print_text(" Expected pointer to be NULL");
    fail_end(msg);
  }
  if (actual == nullptr) {
    fail_begin(lineNumber);
    print_text(" Actual pointer was NULL");
    fail_end(msg);
  }
  const int64_t* exp = static_cast<const int64_t*>(expected);
  const int64_t* act = static_cast<const int64_t*>(actual);
  for (uint32_t i = 0; i < num_elements; ++i) {
    const int64_t e = exp[flags == UNITY_ARRAY_TO_ARRAY ? i : 0];
    const int64_t a = act[i];
    // Subtracting as unsigned avoids signed overflow: for 3 and -2 it computes 3 - (2^64 - 2),
    // which wraps to 5.
    const uint64_t diff = e > a ? static_cast<uint64_t>(e) - static_cast<uint64_t>(a)
                                : static_cast<uint64_t>(a) - static_cast<uint64_t>(e);
    if (diff <= delta) continue;
    fail_begin(lineNumber);
    print_text(" Values Not Within Delta ");
    print_signed(static_cast<int64_t>(delta));
    print_text(" Element ");
    print_unsigned(i);
    print_text(" Expected ");
    print_signed(e);
    print_text(" Was ");
    print_signed(a);
    fail_end(msg);
  }
}

void UnityAssertDoublesWithin(double delta, double expected, double actual, const char* msg,
                              uint32_t lineNumber) {
  skip_if_done();
  bool ok;
  // Equal infinities need their own case, as their difference is NaN and would fail below.
  if (std::isinf(expected) && std::isinf(actual) && ((expected < 0) == (actual < 0))) {
    ok = true;
  } else if (std::isnan(expected) && std::isnan(actual)) {
    ok = true;
  } else {
    const double diff = actual - expected;
    // A lone NaN or infinity gives a non-finite difference and fails whatever delta is; the sign
    // of delta does not matter.
    ok = std::isfinite(diff) && std::fabs(diff) <= std::fabs(delta);
  }
  if (ok) return;
  fail_begin(lineNumber);
  print_text(" Expected ");
  print_double(expected);
  print_text(" Was ");
  print_double(actual);
  fail_end(msg);
}
