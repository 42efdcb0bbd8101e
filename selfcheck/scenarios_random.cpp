// Scenario of the random source: the variance of the normal sampler, alone
// and under sums and scaling.
#include "scenarios.h"

namespace {

constexpr double kSigma = 0.001;

// Trials of the two checks on sums of 10000 samples. The variance estimated
// from T trials has a relative standard deviation of sqrt(2 / T), against a
// tolerance of 10%: with 1000 trials a correct sampler failed one check in
// about forty runs (2.2 standard deviations); 10000 trials put the tolerance
// at 7 standard deviations.
constexpr int kSumTrials = 10000;

}  // namespace

void test_normal_generator() {
  double acc = 0.0;
  for (int t = 0; t < 100000; ++t) {
    const double x = generate_normal_random(kSigma);
    acc += x * x;
  }
  check_doubles_within(1e-05, 1e-06, acc / 99999, 77, "Variance of one variable.");

  acc = 0.0;
  for (int t = 0; t < 100000; ++t) {
    const double x = generate_normal_random(kSigma) + generate_normal_random(kSigma);
    acc += x * x;
  }
  check_doubles_within(1e-05, 2e-06, acc / 99999, 85, "Variance of adding two variables.");

  acc = 0.0;
  for (int t = 0; t < 100000; ++t) {
    const double x = 2 * generate_normal_random(kSigma);
    acc += x * x;
  }
  check_doubles_within(1e-05, 4e-06, acc / 99999, 93, "Variance of multiplying a variable.");

  static double sums[kSumTrials];
  acc = 0.0;
  for (int t = 0; t < kSumTrials; ++t) {
    sums[t] = 0.0;
    for (int i = 0; i < 10000; ++i) sums[t] += generate_normal_random(kSigma);
    acc += sums[t] * sums[t];
  }
  check_doubles_within(0.001, 0.01, acc / (kSumTrials - 1), 105, "Variance of adding 10000 variables.");

  acc = 0.0;
  for (int t = 0; t < kSumTrials; ++t) {
    Torus sum = 0;
    for (int i = 0; i < 10000; ++i) sum += double2torus(generate_normal_random(kSigma));
    if (sum > (Torus{1} << 63)) sum = ~sum;
    const double x = torus2double(sum);
    acc += x * x;
  }
  check_doubles_within(0.001, 0.01, acc / (kSumTrials - 1), 119, "Variance of adding 10000 Torus variables.");
}
