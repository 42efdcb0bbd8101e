// The misuse handler: the default one prints "function: what" and aborts; an
// installed one is called with the same words and must not return.
#include "core/check.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <string>

#include "kestrel.h"

namespace {

TEST(MisuseDeathTest, DefaultHandlerPrintsTheOperationAndAborts) {
  TLWE_Key key = tlwe_new_binary_key(630, 0.0);
  TLWE c = tlwe_alloc_sample(744);
  EXPECT_EXIT(tlwe_phase(c, key), testing::KilledBySignal(SIGABRT),
              "^tlwe_phase: key dimension 630 does not match sample dimension 744\n$");
  free_tlwe(c);
  free_tlwe_key(key);
}

std::jmp_buf g_escape;
std::string g_function, g_what;

void escaping_handler(const char* function, const char* what) {
  g_function = function;
  g_what = what;
  std::longjmp(g_escape, 1);
}

TEST(Misuse, InstalledHandlerReceivesTheOperationAndWhatWasWrong) {
  TLWE_Key key = tlwe_new_binary_key(16, 0.0);
  TLWE c = tlwe_alloc_sample(8);
  kestrel_set_misuse_handler(escaping_handler);
  if (setjmp(g_escape) == 0) {
    tlwe_phase(c, key);
    ADD_FAILURE() << "the check did not fire";
  }
  kestrel_set_misuse_handler(nullptr);
  EXPECT_EQ(g_function, "tlwe_phase");
  EXPECT_EQ(g_what, "key dimension 16 does not match sample dimension 8");
  free_tlwe(c);
  free_tlwe_key(key);
}

void returning_handler(const char*, const char*) {}

TEST(MisuseDeathTest, HandlerThatReturnsEndsTheProcess) {
  EXPECT_EXIT(
      {
        kestrel_set_misuse_handler(returning_handler);
        TLWE_Key key = tlwe_new_binary_key(16, 0.0);
        TLWE c = tlwe_alloc_sample(8);
        tlwe_phase(c, key);
      },
      testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
