// The self-check's check runner.
//
// A small harness in the manner of the Unity test kit: scenarios are run one
// after another under a guard, each check that fails prints one result line
// and ends its scenario at once, and a summary closes the report. The output
// format and the exit status are fixed: other tools read them.
#pragma once

#include <cstdint>

enum UNITY_DISPLAY_STYLE_T {
  UNITY_DISPLAY_STYLE_INT,    // signed decimal
  UNITY_DISPLAY_STYLE_INT64,  // signed decimal
  UNITY_DISPLAY_STYLE_HEX64,  // "0x" and 16 upper-case hexadecimal digits
};

enum UNITY_FLAGS_T {
  UNITY_ARRAY_TO_VAL,
  UNITY_ARRAY_TO_ARRAY,  // both arrays advance together (the only use)
};

struct UNITY_STORAGE_T {
  const char* TestFile = nullptr;
  const char* CurrentTestName = nullptr;
  uint64_t CurrentTestLineNumber = 0;
  uint64_t NumberOfTests = 0;
  uint64_t TestFailures = 0;
  uint64_t TestIgnores = 0;
  bool CurrentTestFailed = false;
  bool CurrentTestIgnored = false;
  const char* CurrentDetail1 = nullptr;
  const char* CurrentDetail2 = nullptr;
};

extern UNITY_STORAGE_T Unity;

using UnityTestFunction = void (*)();

// Starts a report; filename is printed at the start of every result line.
void UnityBegin(const char* filename);
// Runs one scenario under the guard and prints its PASS line if no check failed.
void UnityDefaultTestRun(UnityTestFunction Func, const char* FuncName, int FuncLineNum);
// Prints the summary and returns the number of failed scenarios.
int UnityEnd();

// Checks. Each takes the message and the fixed check number printed on failure.
void UnityAssertEqualNumber(int64_t expected, int64_t actual, const char* msg, uint32_t lineNumber,
                            UNITY_DISPLAY_STYLE_T style);
// Fails when |expected - actual| (as unsigned words, no wrap-around) exceeds delta.
void UnityAssertNumbersWithin(uint64_t delta, int64_t expected, int64_t actual, const char* msg,
                              uint32_t lineNumber, UNITY_DISPLAY_STYLE_T style);
// Element-wise within check of two arrays of 64-bit words, ordered as signed values.
void UnityAssertNumbersArrayWithin(uint64_t delta, const void* expected, const void* actual,
                                   uint32_t num_elements, const char* msg, uint32_t lineNumber,
                                   UNITY_DISPLAY_STYLE_T style, UNITY_FLAGS_T flags);
void UnityAssertDoublesWithin(double delta, double expected, double actual, const char* msg,
                              uint32_t lineNumber);

// Shorthands used by the scenarios (expected first, then actual).
inline void check_equal(int64_t expected, int64_t actual, uint32_t number, const char* msg,
                        UNITY_DISPLAY_STYLE_T style = UNITY_DISPLAY_STYLE_INT64) {
  UnityAssertEqualNumber(expected, actual, msg, number, style);
}
inline void check_within_hex64(uint64_t delta, uint64_t expected, uint64_t actual, uint32_t number,
                               const char* msg) {
  UnityAssertNumbersWithin(delta, static_cast<int64_t>(expected), static_cast<int64_t>(actual), msg, number,
                           UNITY_DISPLAY_STYLE_HEX64);
}
inline void check_array_within(uint64_t delta, const uint64_t* expected, const uint64_t* actual,
                               uint32_t count, uint32_t number, const char* msg) {
  UnityAssertNumbersArrayWithin(delta, expected, actual, count, msg, number, UNITY_DISPLAY_STYLE_INT64,
                                UNITY_ARRAY_TO_ARRAY);
}
inline void check_doubles_within(double delta, double expected, double actual, uint32_t number,
                                 const char* msg) {
  UnityAssertDoublesWithin(delta, expected, actual, msg, number);
}
