// Times whole Gibbs sweeps on simulated data: a univariate response with
// two continuous, one categorical and one count covariate, and a two-column
// response without covariates, each for n = 1,000 and n = 10,000.
//
//   cmake -S . -B build -DPPMCOV_BENCHMARKS=ON && cmake --build build --target bench_sweep
//   build/bench_sweep
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "random/uniform.h"
#include "sampler/ppm.h"

namespace {

// A small deterministic generator for the simulated data, separate from
// the sampler's own stream.
struct Lcg {
  unsigned long long s;
  double uniform() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return ((s >> 11) + 0.5) / 9007199254740992.0;
  }
  double normal() { return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); }
};

void write(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f || std::fputs(text.c_str(), f) == EOF || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

std::string common_tail(bool multi) {
  std::string t =
      " niter 0\n m_prior 1\n B_prior 1\n S_prior 1\n ndiscard 0\n nreinit 0\n npi 0\n"
      " npredupdate 0\n nprintallpars 0\n verbose -1\n py 0\n pyvec 0\n";
  if (multi)
    t += " s 5\n S-init 0.4 0.1 0.1 0.4\n q 5\n R-inv 2.5 0 0 2.5\n B-scale 10\n c 4\n"
         " m-init 0 0\n aa 0 0\n A-inv 0.1 0 0 0.1\n";
  else
    t += " s 4\n S-init 0.5\n q 4\n R 0.5\n B-scale 8\n c 4\n m-init 0\n aa 0\n A 10\n";
  return t + " alpha-init 1\n a0 1\n b0 1\n k0 1\n";
}

// Writes the input files of one benchmark case into dir.
void make_inputs(const std::string& dir, int nobs, bool multi) {
  Lcg g{12345};
  std::string data = " Y\n";
  char buf[200];
  for (int i = 0; i < nobs; i++) {
    int grp = i % 4;
    if (multi) {
      std::snprintf(buf, sizeof buf, "%.4f %.4f\n", (grp & 1 ? 2 : -2) + 0.6 * g.normal(),
                    (grp & 2 ? 2 : -2) + 0.6 * g.normal());
    } else {
      int count = static_cast<int>(grp * 2 + 3 * g.uniform());
      std::snprintf(buf, sizeof buf, "%.4f %.4f %.4f %d %d\n", grp * 1.5 + 0.5 * g.normal(),
                    grp * 0.5 + 0.5 * g.normal(), -grp * 0.5 + 0.5 * g.normal(), grp % 3, count);
    }
    data += buf;
  }
  write(dir + "/data.mdp", data);
  std::string init = " n " + std::to_string(nobs) + "\n";
  if (multi)
    init += " p 2\n p0 2\n censoring 0\n p1 0\n p2 0\n q2\n p3 0\n p4 0\n cov-dahl 0\n";
  else
    init += " p 5\n p0 1\n censoring 0\n p1 2\n p2 1\n q2 3\n p3 0\n p4 1\n cov-dahl 0\n"
            " cov-Vj1 0.25 0.25\n cov-mean1 0 0\n cov-B1 1 1\n cov-alpha1 1 1\n"
            " cov-pi2 1 1 1\n cov-alpha2 1\n cov-a4 2\n cov-b4 0.5\n cov-alpha4 1\n";
  write(dir + "/init.mdp", init + common_tail(multi));
}

void one_sweep() {
  sample_S();
  sample_config();
  for (int k = 0; k < mdp.n_class; k++) {
    sample_mu(k);
    sample_V(k);
  }
  sample_alpha();
  sample_B();
  sample_m();
}

void BM_sweep(benchmark::State& state) {
  const int nobs = static_cast<int>(state.range(0));
  const bool multi = state.range(1) != 0;
  char templ[] = "/tmp/ppmcov-bench-XXXXXX";
  if (!mkdtemp(templ)) {
    std::perror("mkdtemp");
    std::abort();
  }
  std::string dir = templ;
  make_inputs(dir, nobs, multi);
  if (chdir(dir.c_str()) != 0) std::abort();
  init();
  init_config();
  // Let the chain leave the one-cluster start before timing.
  for (int it = 0; it < 20; it++) one_sweep();
  long candidates = 0;
  for (auto _ : state) {
    candidates += static_cast<long>(nobs) * (mdp.n_class + 1);
    one_sweep();
  }
  state.counters["K"] = mdp.n_class;
  // Seconds per (observation, candidate cluster) pair scored in the sweeps.
  state.counters["per_obs_candidate"] = benchmark::Counter(
      static_cast<double>(candidates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// Each case reads its inputs afresh with init(), which makes a new model state.
BENCHMARK(BM_sweep)->Args({1000, 0})->Args({10000, 0})->Args({1000, 1})->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
