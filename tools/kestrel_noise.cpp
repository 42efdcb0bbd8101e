// kestrel-noise: the predicted and measured noise of every operation for a
// parameter set, and the probability that a bootstrap reads a wrong block.
//
//   kestrel-noise [SET] [NAME=VALUE ...] [--samples S] [--threads T] [--plot out.png] [--list]
//
// SET is one of the sets of --list (default: "default", the self-check's);
// NAME=VALUE pairs change its parameters (n=630 N=1024 bk_l=3 ...; --list
// names them). Each operation runs on fresh inputs until it has about S
// errors (default 1500; bootstraps and large packings half); the table gives the predicted standard deviation
// of the output phase error, the measured one with its 95% interval, their
// ratio and the probability that an error of the predicted size moves a
// phase to a neighbouring block of a torus_base-block table.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "noise/measure.h"
#include "noise/noise.h"

using namespace kestrel::noise;

namespace {

// The parameters that NAME=VALUE may set.
struct Field {
  const char* name;
  // Exactly one of the three member pointers is non-null in each entry; it selects both the type
  // of the parameter and the parser that set_field uses.
  int Params::*i;
  double Params::*d;
  uint64_t Params::*u;
};
// set_field and list_sets both walk this table, so a new scalar parameter needs only a row here.
// The list-valued unfoldings and groups have no row and are handled by name in both functions.
const Field kFields[] = {
    {"n", &Params::n, nullptr, nullptr},
    {"lwe_sigma", nullptr, &Params::lwe_sigma, nullptr},
    {"lwe_bound", nullptr, nullptr, &Params::lwe_bound},
    {"N", &Params::N, nullptr, nullptr},
    {"k", &Params::k, nullptr, nullptr},
    {"ring_sigma", nullptr, &Params::ring_sigma, nullptr},
    {"ring_bound", nullptr, nullptr, &Params::ring_bound},
    {"bk_l", &Params::bk_l, nullptr, nullptr},
    {"bk_Bg_bit", &Params::bk_Bg_bit, nullptr, nullptr},
    {"ks_t", &Params::ks_t, nullptr, nullptr},
    {"ks_base_bit", &Params::ks_base_bit, nullptr, nullptr},
    {"trlwe_ks_t", &Params::trlwe_ks_t, nullptr, nullptr},
    {"trlwe_ks_base_bit", &Params::trlwe_ks_base_bit, nullptr, nullptr},
    {"priv_t", &Params::priv_t, nullptr, nullptr},
    {"priv_base_bit", &Params::priv_base_bit, nullptr, nullptr},
    {"pack_t", &Params::pack_t, nullptr, nullptr},
    {"pack_base_bit", &Params::pack_base_bit, nullptr, nullptr},
    {"lut_t", &Params::lut_t, nullptr, nullptr},
    {"lut_base_bit", &Params::lut_base_bit, nullptr, nullptr},
    {"full_t", &Params::full_t, nullptr, nullptr},
    {"full_base_bit", &Params::full_base_bit, nullptr, nullptr},
    {"rl_t", &Params::rl_t, nullptr, nullptr},
    {"rl_base_bit", &Params::rl_base_bit, nullptr, nullptr},
    {"precision", &Params::precision, nullptr, nullptr},
    {"torus_base", &Params::torus_base, nullptr, nullptr},
};

// Exits with status 2, while a failed plot script gives 1. Callers rely on it not returning: they
// go on without an else branch after a failed check.
[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "kestrel-noise: %s\n", why);
  std::fprintf(stderr,
               "usage: kestrel-noise [SET] [NAME=VALUE ...] [unfoldings=2,4] [groups=2,3,4] [--samples S] "
               "[--threads T] "
               "[--plot out.png] [--list]\n");
  std::exit(2);
}

void list_sets() {
  for (const Params& p : known_params()) std::printf("%-14s %s\n", p.name.c_str(), p.description.c_str());
  std::printf("\nparameters (NAME=VALUE):");
  for (const Field& f : kFields) std::printf(" %s", f.name);
  // These two are not in kFields, so they are added by hand.
  std::printf(" unfoldings groups\n");
}

// A comma-separated list of sizes ("none": empty).
std::vector<int> size_list(const std::string& value) {
  std::vector<int> out;
  // Each pass takes the text up to the next comma and moves past it; the last piece has no comma
  // and ends the loop. Empty pieces are skipped, so "2,,4" gives {2, 4}. A piece that does not
  // start with a number becomes 0, which check_params later rejects.
  for (size_t at = 0; at < value.size();) {
    const size_t comma = value.find(',', at);
    const std::string one = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!one.empty() && one != "none") out.push_back(std::atoi(one.c_str()));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

void set_field(Params& p, const std::string& name, const std::string& value) {
  if (name == "unfoldings") {
    p.unfoldings = size_list(value);
    return;
  }
  if (name == "groups") {
    p.groups = size_list(value);
    return;
  }
  // Names must match exactly. The value is parsed straight into p, and since usage exits on a bad
  // one, a half-parsed value is never used.
  for (const Field& f : kFields) {
    if (name != f.name) continue;
    char* end = nullptr;
    if (f.d != nullptr) {
      p.*f.d = std::strtod(value.c_str(), &end);
    } else if (f.u != nullptr) {
      // Base 0 takes the base from the prefix: 0x10 is 16, and a leading zero means octal, so 010
      // is 8.
      p.*f.u = std::strtoull(value.c_str(), &end, 0);
    } else {
      p.*f.i = static_cast<int>(std::strtol(value.c_str(), &end, 0));
    }
    // When end has not moved, nothing was parsed; when it does not stand at the terminator,
    // something follows the number, as in "12x". Both are refused.
    if (end == value.c_str() || *end != '\0') usage(("bad value for " + name).c_str());
    return;
  }
  usage(("unknown parameter " + name).c_str());
}

// Runs once, after all arguments are read, so only the final combination has to be valid and the
// pairs may pass through inconsistent states.
void check_params(const Params& p) {
  // x & (x - 1) clears the lowest set bit, which leaves 0 only for a power of two: 1024 & 1023 is
  // 0, but 630 & 629 is 628.
  auto power_of_two = [](uint64_t x) { return x != 0 && (x & (x - 1)) == 0; };
  if (p.n < 1 || p.N < 16 || !power_of_two(static_cast<uint64_t>(p.N)))
    usage("n >= 1 and N a power of two >= 16");
  // The last test keeps the digits of the bootstrap key decomposition, bk_l of them with bk_Bg_bit
  // bits each, under 64 bits together: 3 digits of 10 bits take 30.
  if (p.k < 1 || p.bk_l < 1 || p.bk_Bg_bit < 1 || p.bk_l * p.bk_Bg_bit >= 64) usage("k, bk_l, bk_Bg_bit");
  if (p.lwe_bound != 2 || p.ring_bound < 2 || !power_of_two(p.ring_bound))
    usage("blind rotation needs a binary LWE key (lwe_bound=2); ring_bound a power of two");
  // The lower bound is tested first, so the remainder is never taken by zero. The loops below test
  // u < 2 before n % u for the same reason.
  if (p.torus_base < 1 || p.N % p.torus_base != 0) usage("torus_base must divide N");
  for (int u : p.unfoldings)
    if (u < 2 || !power_of_two(static_cast<uint64_t>(u)) || p.n % u != 0)
      usage("every unfolding must be a power of two dividing n");
  for (int u : p.groups)
    if (u < 2 || u > 4 || p.n % u != 0) usage("every group must be 2, 3 or 4 and divide n");
}

// Threads this process may run on.
int available_threads() {
  cpu_set_t set;
  // The affinity mask counts only the processors this process is allowed to use, which may be
  // fewer than the machine has. If the call fails, one thread is the fallback.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return 1;
}

// Errors that a run records for each operation (so that runs = samples / per_run).
int per_run(Op op, const Params& p) {
  switch (op) {
    case Op::tlwe_encryption:
    case Op::tlwe_keyswitch:
    case Op::tlwe_compact_keyswitch:
    case Op::packing_one:
    case Op::blind_rotation:
    case Op::blind_rotation_fourier:
    case Op::sample_extraction:
    case Op::bootstrap_keyswitch:
      return 1;
    case Op::packing_lut:
      return p.torus_base;
    case Op::full_packing:
      return 16;
    default:
      return 2;
  }
}

// Turns a variance into the text of its standard deviation as a power of two. Halving the
// logarithm takes the square root: a variance of 2^-50 prints as 2^-25.00. Zero or less has no
// logarithm and prints as 0.
std::string log2_text(double variance) {
  if (variance <= 0) return "0";
  char buf[32];
  std::snprintf(buf, sizeof buf, "2^%.2f", 0.5 * std::log2(variance));
  return buf;
}

std::string p_fail_text(double variance, int torus_base) {
  if (variance <= 0) return "0";
  // Works with the base-2 logarithm because the probabilities can be too small for a double. Above
  // 2^-10 the plain number is easier to read: -3 prints as 0.125, while -40 prints as 2^-40.0.
  const double lg = log2_failure_probability(variance, torus_base);
  char buf[32];
  if (lg > -10)
    std::snprintf(buf, sizeof buf, "%.3g", std::exp2(lg));
  else if (lg < -1000)
    std::snprintf(buf, sizeof buf, "< 2^-1000");
  else
    std::snprintf(buf, sizeof buf, "2^%.1f", lg);
  return buf;
}

// Writes one tab-separated line per operation: name, predicted deviation, measured deviation, then
// every error divided by the predicted deviation, so that rows of very different size share one
// scale.
void write_plot_data(const std::string& path, const std::vector<Measurement>& rows) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) usage(("cannot write " + path).c_str());
  for (const Measurement& m : rows) {
    // Without a positive prediction there is nothing to divide by, so such rows are left out.
    if (m.predicted <= 0 || m.errors.empty()) continue;
    const double sd = std::sqrt(m.predicted);
    std::fprintf(f, "%s\t%.6g\t%.6g", m.name.c_str(), sd, std::sqrt(mean_square(m.errors)));
    for (double e : m.errors) std::fprintf(f, "\t%.5g", e / sd);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  // The starting point when no set is named; NAME=VALUE pairs then change this copy.
  Params p = *find_params("default");
  int samples = 1500;
  int threads = available_threads();
  std::string plot;
  bool set_named = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") {
      list_sets();
      return 0;
    } else if (a == "--samples" && i + 1 < argc) {
      // Text that is not a number gives 0, which the range check after the loop refuses.
      samples = std::atoi(argv[++i]);
    } else if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--plot" && i + 1 < argc) {
      plot = argv[++i];
    } else if (a.find('=') != std::string::npos) {
      set_field(p, a.substr(0, a.find('=')), a.substr(a.find('=') + 1));
    } else if (!set_named && find_params(a) != nullptr) {
      // This replaces the whole of p, so NAME=VALUE pairs take effect only when they come after
      // the set name. A second set name falls through to the unknown argument message.
      p = *find_params(a);
      set_named = true;
    } else {
      usage(("unknown argument " + a).c_str());
    }
  }
  if (samples < 100 || threads < 1) usage("--samples >= 100, --threads >= 1");
  check_params(p);

  std::printf("kestrel-noise: set %s (%s)\n", p.name.c_str(), p.description.c_str());
  std::printf("LWE n %d sigma %.6g, ring N %d k %d sigma %.6g (key bound %llu), bootstrap key l %d Bg 2^%d\n",
              p.n, p.lwe_sigma, p.N, p.k, p.ring_sigma, static_cast<unsigned long long>(p.ring_bound), p.bk_l,
              p.bk_Bg_bit);
  std::printf(
      "transform kernels %s; about %d errors per operation on %d threads; p_fail for torus_base %d\n\n",
      transform_constants().kernels, samples, threads, p.torus_base);
  std::printf("%-38s %10s  %-31s %6s  %s\n", "operation", "predicted", "measured sd [95% interval]", "ratio",
              "p_fail");

  const auto start = std::chrono::steady_clock::now();
  std::vector<Measurement> rows;
  for (auto [op, u] : rows_of(p)) {
    // The bootstraps and the large packings cost milliseconds per run: half the errors.
    const bool heavy = op == Op::blind_rotation || op == Op::blind_rotation_fourier ||
                       op == Op::bootstrap_keyswitch || op == Op::packing_lut || op == Op::full_packing;
    const int wanted = heavy ? samples / 2 : samples;
    // Rounds up, so at least the wanted number of errors is recorded. With 1500 samples, full
    // packing wants 750 at 16 per run: (750 + 15) / 16 is 47 runs, or 752 errors.
    const int runs = (wanted + per_run(op, p) - 1) / per_run(op, p);
    Measurement m = measure(op, p, runs, threads, u);
    const double ms = mean_square(m.errors);
    // 1.96 is the normal quantile for a two-sided 95% interval. The bounds are variances, and
    // log2_text turns them into deviations like the other columns.
    const Interval ci = variance_interval(ms, static_cast<double>(m.errors.size()), 1.96);
    const std::string measured = log2_text(ms) + " [" + log2_text(ci.lo) + ", " + log2_text(ci.hi) + "]";
    // The root makes this a ratio of deviations, not variances: a measured variance four times the
    // prediction shows as 2. A prediction of zero shows as 0.
    const double ratio = m.predicted > 0 ? std::sqrt(ms / m.predicted) : 0;
    std::printf("%-38s %10s  %-31s %6.3f  %s\n", m.name.c_str(), log2_text(m.predicted).c_str(),
                measured.c_str(), ratio, p_fail_text(m.predicted, p.torus_base).c_str());
    // Rows can take long to measure, so each is pushed out at once, even into a pipe.
    std::fflush(stdout);
    // Moved last, because m is empty of its errors afterwards; the sections below and the plot
    // read them from rows.
    rows.push_back(std::move(m));
  }

  // Rows read through one table of unsigned digits: that table's fixed entry
  // errors give the errors a mean (zero over the tables one could make).
  bool noted = false;
  for (const Measurement& m : rows) {
    if (m.given_mean == 0 || m.errors.empty()) continue;
    // The heading is printed with the first row that qualifies, and not at all if there is none.
    if (!noted)
      std::printf("\nmean of the errors given this table (in predicted sd)   expected   measured\n");
    noted = true;
    double sum = 0;
    for (double e : m.errors) sum += e;
    // Both means are divided by the predicted deviation, so they can be compared directly: +0.500
    // is a shift of half a deviation.
    const double sd = std::sqrt(m.predicted);
    std::printf("%-52s %+9.3f  %+9.3f\n", m.name.c_str(), m.given_mean / sd,
                sum / static_cast<double>(m.errors.size()) / sd);
  }

  // The chains: what a bootstrap sees at its input, with the rounding to Z_2N.
  const Key lwe = expected_key(p.n, 1, p.lwe_bound);
  std::printf("\nbootstrap input (phase error and rounding to Z_2N)   predicted sd   p_fail\n");
  auto chain_line = [&](const std::string& what, double var) {
    std::printf("%-52s %12s   %s\n", what.c_str(), log2_text(var).c_str(),
                p_fail_text(var, p.torus_base).c_str());
  };
  // The phase error and the rounding error are taken as independent, so their variances add.
  chain_line("fresh TLWE, plain key", tlwe_encryption(p.lwe_sigma) + modulus_switch(lwe, p.N, 1));
  for (const Measurement& m : rows) {
    // Only blind rotations start a chain, and ks_t == 0 means there is no key switch to follow
    // them.
    if ((m.op != Op::blind_rotation && m.op != Op::blind_rotation_fourier) || p.ks_t == 0) continue;
    // A sample extracted from the ring is under an LWE key made of all ring key coefficients, so
    // its dimension is k * N: 2048 for k = 2 and N = 1024.
    const Key ext = expected_key(p.k * p.N, 1, p.ring_bound);
    // The predicted variance of the rotation goes in as the noise of the key switch's input, so
    // the chain rests on predictions, not on the measured errors.
    const double ks = tlwe_keyswitch(ext, p.ks_t, p.ks_base_bit, m.predicted, tlwe_encryption(p.lwe_sigma));
    const std::string layout = m.op == Op::blind_rotation_fourier ? "fourier " + std::to_string(m.unfolding)
                               : m.unfolding <= 1                 ? "plain"
                                                                  : "unfolded " + std::to_string(m.unfolding);
    // The rounding term depends on the unfolding of the row, so each key layout gets its own line.
    chain_line("after bootstrap + key switch, " + layout + " key",
               ks + modulus_switch(lwe, p.N, m.unfolding));
  }
  // Covers the measurements and the tables, but not the plot below.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\n%.1f s\n", seconds);

  if (!plot.empty()) {
    // The data file sits beside the image, for example out.png.tsv, and lives only until the
    // script has run.
    const std::string data = plot + ".tsv";
    write_plot_data(data, rows);
    // The environment variable overrides the script path that was set at build time.
    const char* script = std::getenv("KESTREL_NOISE_PLOT");
    // The Debian interpreter, which has python3-matplotlib, before any other on the path.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string cmd = std::string(python) + " '" +
                            (script != nullptr ? script : KESTREL_NOISE_PLOT_SCRIPT) + "' '" + data + "' '" +
                            plot + "' '" + p.name + "'";
    const int status = std::system(cmd.c_str());
    // Removed before the status is looked at, so the data file goes away whether or not the script
    // succeeded.
    std::remove(data.c_str());
    if (status != 0) {
      std::fprintf(stderr, "kestrel-noise: the plot script failed (it needs python3-matplotlib)\n");
      return 1;
    }
    std::printf("plot: %s\n", plot.c_str());
  }
  return 0;
}
