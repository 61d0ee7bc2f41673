// Times whole Gibbs sweeps on simulated data, one member joining and
// leaving a cluster (the upkeep of its exact sums), and the arithmetic
// floor of a sweep: one predictive evaluation per observation and cluster.
//
// Sweep cases (n observations):
//   covariates  a univariate response with two continuous, one categorical
//               and one count covariate (model-based similarity);
//   bivariate   a two-column response without covariates;
//   distance    the covariates case with the distance-based similarity.
// Counters: K and the total mass at the end, the cost per observation and
// sweep, and the peak memory of the process.  Also timed: a
// reinitialisation of the partition.
//
//   cmake -S . -B build-bench -DPPMCOV_BENCHMARKS=ON -DPPMCOV_CHECKED=OFF
//   cmake --build build-bench --target bench_sweep && build-bench/bench_sweep
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "random/uniform.h"
#include "run/run.h"
#include "sampler/ppm.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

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
  if (!f) fail("bench_sweep: open " + path);
  bool ok = std::fputs(text.c_str(), f) >= 0;
  if (std::fclose(f) != 0 || !ok) fail("bench_sweep: write " + path);
}

enum Kind { COVARIATES = 0, BIVARIATE = 1, DISTANCE = 2 };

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
void make_inputs(const std::string& dir, int nobs, Kind kind) {
  const bool multi = kind == BIVARIATE;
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
    init += std::string(" p 5\n p0 1\n censoring 0\n p1 2\n p2 1\n q2 3\n p3 0\n p4 1\n cov-dahl ") +
            (kind == DISTANCE ? "1" : "0") +
            "\n cov-Vj1 0.25 0.25\n cov-mean1 0 0\n cov-B1 1 1\n cov-alpha1 1 1\n"
            " cov-pi2 1 1 1\n cov-alpha2 1\n cov-a4 2\n cov-b4 0.5\n cov-alpha4 1\n";
  write(dir + "/init.mdp", init + common_tail(multi));
}

// Reads the inputs of a case in a temporary directory, removed afterwards,
// and makes the initial partition.  The generator restarts from the run's
// seeds, so every case runs the chain a run of the sampler would.
void start_case(int nobs, Kind kind) {
  setall(123456789, 981963);
  char templ[] = "/tmp/ppmcov-bench-XXXXXX";
  if (!mkdtemp(templ)) fail("bench_sweep: mkdtemp");
  const std::string dir = templ;
  make_inputs(dir, nobs, kind);
  char old[4096];
  if (!getcwd(old, sizeof old) || chdir(dir.c_str()) != 0) fail("bench_sweep: chdir " + dir);
  init();
  if (chdir(old) != 0) fail("bench_sweep: chdir back");
  std::filesystem::remove_all(dir);
  init_config();
}

double peak_mb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

void BM_sweep(benchmark::State& state) {
  const int nobs = static_cast<int>(state.range(0));
  start_case(nobs, static_cast<Kind>(state.range(1)));
  // Let the chain leave the one-cluster start before timing.
  for (int it = 0; it < 20; it++) sweep();
  for (auto _ : state) sweep();
  state.counters["K"] = mdp.n_class;
  state.counters["alpha"] = mdp.alpha;  // the same chain gives the same value
  // Seconds per observation and sweep (shown with its SI prefix, "u" for
  // microseconds).
  state.counters["per_obs"] = benchmark::Counter(static_cast<double>(state.iterations()) * nobs,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_MB"] = peak_mb();
}

// One member leaving a cluster and joining it again (the bookkeeping with
// the upkeep of the cluster's exact sums), and with read 1 a read of the
// sums after it, as a sweep makes.
void BM_join_leave(benchmark::State& state) {
  start_case(10000, COVARIATES);  // one cluster of every observation
  const bool read = state.range(0) == 1;
  int i = 0;
  double checksum = 0;
  for (auto _ : state) {
    take_out(i);
    add_class(i, 0);
    if (read) checksum += member_sums(0)[0];
    i = (i + 1) % n;
  }
  benchmark::DoNotOptimize(checksum);
}

// The arithmetic floor of the covariates sweep: for every observation the
// predictive likelihood and similarity of every cluster, with the clusters'
// statistics current; no bookkeeping.
void BM_floor(benchmark::State& state) {
  const int nobs = static_cast<int>(state.range(0));
  start_case(nobs, COVARIATES);
  for (int it = 0; it < 20; it++) sweep();
  const int K = mdp.n_class;
  for (int k = 0; k <= K; k++) setup_mu(k, 0);
  double total = 0;
  for (auto _ : state)
    for (int i = 0; i < nobs; i++)
      for (int l = 0; l <= K; l++) total += loglik(i, l, &m_aux[l], &s_aux[l]) + logpr(dta.Y[i], i, l);
  benchmark::DoNotOptimize(total);
  state.counters["K"] = K;
}

// Reinitialisation: every observation taken out and the initial
// partition made anew (cluster covariances drawn from their prior).
void BM_reinitialize(benchmark::State& state) {
  start_case(static_cast<int>(state.range(0)), COVARIATES);
  for (auto _ : state) reinitialize_config();
}

}  // namespace

// Each case reads its inputs afresh with init(), which makes a new model
// state.  A fixed number of sweeps makes every build run the same chain,
// so that timings of two builds compare the same work.
BENCHMARK(BM_sweep)
    ->ArgsProduct({{1000, 3000, 10000, 30000, 100000, 1000000}, {COVARIATES, BIVARIATE}})
    ->ArgsProduct({{1000, 3000, 10000}, {DISTANCE}})
    ->ArgNames({"n", "case"})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_floor)->Arg(10000)->Arg(100000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_join_leave)->ArgName("read")->Arg(0)->Arg(1);
BENCHMARK(BM_reinitialize)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
