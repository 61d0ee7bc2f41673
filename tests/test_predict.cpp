// Posterior prediction: mixture weights against closed forms in both
// similarity modes, the running averages, the density's normalisation and
// the survival clamps, the order of the deviates behind the predictive
// draws (replayed stream), the layout of every output file over a run,
// the refused settings and the similarity's messages for bad covariates.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include "predict/predict2.h"
#include "random/uniform.h"
#include "sampler/ppm.h"
#include "support/interface.h"
#include "support/rand.h"
#include "tests/helpers/alloc_count.h"
#include "tests/helpers/state.h"
#include "tests/helpers/testutil.h"

namespace {

using testutil::make_state;
using testutil::set_partition;

// One continuous covariate, weight 1, known variance 1, prior N(0, 1);
// cluster k's posterior of the covariate mean is N(mj[k], sj[k]).
void set_continuous_similarity(const std::vector<double>& mj, const std::vector<double>& sj) {
  sim.V1[0] = 1;
  sim.mean1[0] = 0;
  sim.B1[0] = 1;
  sim.alpha1[0] = 1;
  for (size_t k = 0; k < mj.size(); k++) {
    sim.mj1[k][0] = mj[k];
    sim.sj1[k][0] = sj[k];
  }
}

double log_normal(double x, double m, double var) {
  return -0.5 * std::log(2 * M_PI * var) - (x - m) * (x - m) / (2 * var);
}
double normal(double x, double m, double var) { return std::exp(log_normal(x, m, var)); }
double upper_tail(double x, double m, double var) { return 0.5 * std::erfc((x - m) / std::sqrt(2 * var)); }

// Normalises raw weights.
std::vector<double> normalised(std::vector<double> w) {
  double s = 0;
  for (double v : w) s += v;
  for (double& v : w) v /= s;
  return w;
}

struct Component {
  double w, m, v;
};

double mixture_density(const std::vector<Component>& c, double y) {
  double f = 0;
  for (const Component& k : c) f += k.w * normal(y, k.m, k.v);
  return f;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Each test runs in a fresh directory, with prediction as at program start.
class Predict : public ::testing::Test {
 protected:
  void SetUp() override { pred_reset(); }

  std::string read(const std::string& name) { return testutil::read_file(dir_ + "/" + name); }
  void write(const std::string& name, const std::string& text) {
    testutil::write_file(dir_ + "/" + name, text);
  }
  bool exists(const std::string& name) { return testutil::file_exists(dir_ + "/" + name); }

  testutil::WorkingDir work_{"predict"};
  const std::string& dir_ = work_.path();
};

// ------------------------------------------------------------ weights

// One cluster holding all n observations, model-based similarity: the
// cluster weighs n e^c0 / (n e^c0 + alpha e^cK), the rest goes to the new
// cluster's component.
// The prediction reads the model state and changes none of it: the column
// counts, and the statistics of the spare slot that a new cluster's
// similarity is formed in, are as before.  After the first update its work
// storage is kept: later updates allocate nothing.
TEST_F(Predict, UpdatesChangeNoModelStateAndAllocateNothing) {
  make_state({4, 1, 1});
  set_partition({0, 0, 1, 1});
  set_continuous_similarity({-1.0, 1.0, 0.0}, {0.1, 0.1, 1.0});
  sim.mj1[2][0] = 0.7;  // spare slot never set up: its statistics are kept
  mdp.mu1[0] = -1;
  mdp.V1[0] = mdp.V1[1] = 1;
  mdp.mu1[1] = 1;
  mdp.alpha = 1;
  write("py-init.mdp", " ny 5 nx 2 yi 0 ygrid -2 2 xgrid 0.5 -0.5");
  write("pyvec-init.mdp", " nx 2 xgrid 0.5 -0.5");
  Y_GRID* yg = nullptr;
  YVEC_GRID* yv = nullptr;
  testutil::capture([&] {
    yg = py_init();
    yv = pyvec_init();
  });
  ASSERT_NE(yg, nullptr);
  ASSERT_NE(yv, nullptr);
  const int p_before = p, p0_before = p0;
  py_update(0, yg);
  pyvec_update(0, yv);
  EXPECT_EQ(p, p_before);
  EXPECT_EQ(p0, p0_before);
  EXPECT_EQ(px, p - p0);
  EXPECT_EQ(sim.mj1[2][0], 0.7);
  EXPECT_EQ(mdp.Vt1[2], 0.0);
#ifdef PPMCOV_COUNT_ALLOCS
  const long before = g_allocs;
  for (int t = 1; t <= 5; t++) {
    py_update(t, yg);
    pyvec_update(t, yv);
  }
  EXPECT_EQ(g_allocs, before);
#endif
}

TEST_F(Predict, OneClusterWeightsDensityAndAverages) {
  make_state({4, 1, 1});
  set_partition({0, 0, 0, 0});
  set_continuous_similarity({0.8, 0.0}, {0.2, 1.0});
  mdp.mu1[0] = 1;
  mdp.V1[0] = 0.5;
  mdp.mean1 = -1;
  mdp.Vt1[1] = 2;
  mdp.alpha = 1.5;
  write("py-init.mdp", " ny 601\n nx 2\n yi 0\n ygrid -15 15\n xgrid 0.3\n 2.0\n");

  Y_GRID* yg = nullptr;
  testutil::capture([&] { yg = py_init(); });
  ASSERT_NE(yg, nullptr);
  EXPECT_EQ(yg->ny, 601);
  EXPECT_EQ(yg->nx, 2);
  EXPECT_EQ(yg->n_update, 0);
  EXPECT_EQ(px, 1);
  EXPECT_EQ(yg->y[0], -15.0);
  EXPECT_NEAR(yg->y[600], 15.0, 1e-12);
  EXPECT_EQ(yg->x[1][0], 2.0);

  py_update(7, yg);
  EXPECT_EQ(yg->n_update, 1);
  const double h = 30.0 / 600;
  for (int i = 0; i < 2; i++) {
    const double x = yg->x[i][0];
    const double e0 = 4 * std::exp(log_normal(x, 0.8, 1.2));
    const double eK = 1.5 * std::exp(log_normal(x, 0.0, 2.0));
    const double w0 = e0 / (e0 + eK);
    double integral = 0;
    for (int j = 0; j < 601; j++) {
      const double y = yg->y[j];
      const double f = w0 * normal(y, 1, 0.5) + (1 - w0) * normal(y, -1, 2);
      const double S = w0 * upper_tail(y, 1, 0.5) + (1 - w0) * upper_tail(y, -1, 2);
      EXPECT_NEAR(yg->pi[i][j], f, 1e-13 + 1e-12 * f) << i << " " << j;
      EXPECT_NEAR(yg->Si[i][j], S, 1e-6) << i << " " << j;
      // The first update is the average.
      EXPECT_EQ(yg->p[i][j], yg->pi[i][j]);
      EXPECT_EQ(yg->S[i][j], yg->Si[i][j]);
      integral += (j == 0 || j == 600 ? 0.5 : 1.0) * h * yg->pi[i][j];
    }
    EXPECT_NEAR(integral, 1.0, 1e-6);
    EXPECT_NEAR(yg->Si[i][0], 1.0, 1e-6);
    EXPECT_NEAR(yg->Si[i][600], 0.0, 1e-6);
  }

  // The rewritten average is exactly what the matrix writer makes of it.
  testutil::capture([&] { print_py(yg); });
  openOut("ref.mdp");
  writeDoubleMatrix(yg->p, 2, 601);
  closeOut();
  EXPECT_EQ(read("py-p.mdp"), read("ref.mdp"));

  // A second evaluation with a moved cluster mean: p is the mean of both.
  std::vector<std::vector<double>> pi1(2), Si1(2);
  for (int i = 0; i < 2; i++) {
    pi1[i].assign(yg->pi[i], yg->pi[i] + 601);
    Si1[i].assign(yg->Si[i], yg->Si[i] + 601);
  }
  mdp.mu1[0] = 2.5;
  py_update(8, yg);
  EXPECT_EQ(yg->n_update, 2);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 601; j++) {
      EXPECT_DOUBLE_EQ(yg->p[i][j], 0.5 * pi1[i][j] + 0.5 * yg->pi[i][j]);
      EXPECT_DOUBLE_EQ(yg->S[i][j], 0.5 * Si1[i][j] + 0.5 * yg->Si[i][j]);
    }
  EXPECT_NE(yg->pi[0][300], pi1[0][300]);
}

// Several clusters, total mass 0: the new cluster (placed far away) gets
// weight exactly 0 and nothing becomes NaN.
TEST_F(Predict, ZeroTotalMassDropsTheNewCluster) {
  make_state({3, 1, 1});
  set_partition({0, 0, 1});
  set_continuous_similarity({-1.0, 1.0, 0.0}, {0.5, 1.0, 1.0});
  mdp.mu1[0] = -2;
  mdp.V1[0] = 1;
  mdp.mu1[1] = 3;
  mdp.V1[1] = 0.25;
  mdp.mean1 = 40;
  mdp.Vt1[2] = 1;
  mdp.alpha = 0;
  write("py-init.mdp", " ny 81 nx 1 yi 0 ygrid -10 50 xgrid 0.4");
  Y_GRID* yg = nullptr;
  testutil::capture([&] { yg = py_init(); });
  py_update(0, yg);

  const std::vector<double> w =
      normalised({2 * std::exp(log_normal(0.4, -1, 1.5)), 1 * std::exp(log_normal(0.4, 1, 2))});
  for (int j = 0; j < 81; j++) {
    const double y = yg->y[j];
    ASSERT_TRUE(std::isfinite(yg->pi[0][j]));
    const double f = mixture_density({{w[0], -2, 1}, {w[1], 3, 0.25}}, y);
    EXPECT_NEAR(yg->pi[0][j], f, 1e-300 + 1e-12 * f) << y;
  }
  // At y = 40 only the new cluster would contribute.
  EXPECT_LT(yg->pi[0][66], 1e-100);
}

// Far from every component's mean the survival terms are the clamp values
// of the normal distribution function.
TEST_F(Predict, SurvivalTermsStayInsideTheClamps) {
  make_state({2, 1});
  set_partition({0, 0});
  mdp.mu1[0] = 0;
  mdp.V1[0] = 1;
  mdp.mean1 = 0;
  mdp.Vt1[1] = 1;
  mdp.alpha = 0;  // cluster weight exactly 1
  write("py-init.mdp", " ny 3 nx 1 yi 0 ygrid -100 100 xgrid ");
  Y_GRID* yg = nullptr;
  testutil::capture([&] { yg = py_init(); });
  py_update(0, yg);
  EXPECT_EQ(yg->Si[0][0], 1 - 2.859999881366093E-7);
  EXPECT_EQ(yg->Si[0][1], 0.5);
  EXPECT_EQ(yg->Si[0][2], 1 - 0.9999997019767761);
  EXPECT_EQ(yg->pi[0][0], 0.0);
  EXPECT_NEAR(yg->pi[0][1], 0.3989422804014327, 1e-15);
}

// Distance-based mode: cluster k weighs n times its share of the
// similarities, the new cluster alpha, whatever its own similarity.
TEST_F(Predict, DistanceBasedSharesAreScaledToN) {
  make_state({3, 1, 1});
  set_partition({0, 0, 1});
  dta.Y[0][1] = 0;
  dta.Y[1][1] = 1;
  dta.Y[2][1] = 3;
  sim.dahl = 1;
  sim.dstar = 9.09;
  mdp.mu1[0] = -2;
  mdp.V1[0] = 1;
  mdp.mu1[1] = 3;
  mdp.V1[1] = 0.25;
  mdp.mean1 = 8;
  mdp.Vt1[2] = 2;
  mdp.alpha = 1.5;
  write("py-init.mdp", " ny 41 nx 2 yi 0 ygrid -6 12 xgrid 0.5 2.5");
  Y_GRID* yg = nullptr;
  testutil::capture([&] { yg = py_init(); });
  py_update(0, yg);

  for (int i = 0; i < 2; i++) {
    const double x = yg->x[i][0];
    auto q = [&](double yo) { return std::pow(9.09 - (x - yo) * (x - yo), 4); };
    const double e0 = q(0) + q(1), e1 = q(3);
    const std::vector<double> w = normalised({3 * e0 / (e0 + e1), 3 * e1 / (e0 + e1), 1.5});
    EXPECT_DOUBLE_EQ(w[2], 1.0 / 3);
    for (int j = 0; j < 41; j++) {
      const double y = yg->y[j];
      const double f = mixture_density({{w[0], -2, 1}, {w[1], 3, 0.25}, {w[2], 8, 2}}, y);
      EXPECT_NEAR(yg->pi[i][j], f, 1e-12 * f) << i << " " << y;
    }
  }
}

// Several response columns: column yi of the cluster means and of the
// diagonals of the covariances; without covariates the weights are
// n_k / (n + alpha) and alpha / (n + alpha).
TEST_F(Predict, ResponseColumnYiOfAMultivariateModel) {
  make_state({3, 2});
  set_partition({0, 0, 0});
  mdp.mu[0][0] = 5;
  mdp.mu[0][1] = 1;
  mdp.V[0][0][0] = 9;
  mdp.V[0][0][1] = mdp.V[0][1][0] = 0.3;
  mdp.V[0][1][1] = 0.5;
  mdp.mean[0] = 7;
  mdp.mean[1] = -2;
  mdp.Vt[1][0][0] = 4;
  mdp.Vt[1][1][1] = 3;
  mdp.alpha = 1;
  write("py-init.mdp", " ny 21 nx 1 yi 1 ygrid -5 5 xgrid ");
  Y_GRID* yg = nullptr;
  testutil::capture([&] { yg = py_init(); });
  py_update(0, yg);
  for (int j = 0; j < 21; j++) {
    const double y = yg->y[j];
    const double f = mixture_density({{0.75, 1, 0.5}, {0.25, -2, 3}}, y);
    EXPECT_NEAR(yg->pi[0][j], f, 1e-12 * f) << y;
  }
}

// ---------------------------------------------------- predictive draws

// Per covariate vector one uniform picks the component, then one normal
// gives the response: replaying the stream reproduces every draw, and the
// stream ends where the replay ends.
TEST_F(Predict, DrawsConsumeOneUniformThenOneNormalPerVector) {
  make_state({3, 1, 1});
  set_partition({0, 0, 1});
  set_continuous_similarity({-1.0, 1.0, 0.0}, {0.1, 0.1, 1.0});
  const std::vector<double> m = {-10, 10, 100}, v = {0.25, 4, 1};
  mdp.mu1[0] = m[0];
  mdp.V1[0] = v[0];
  mdp.mu1[1] = m[1];
  mdp.V1[1] = v[1];
  mdp.mean1 = m[2];
  mdp.Vt1[2] = v[2];
  mdp.alpha = 1;
  const std::vector<double> xs = {-1, 1, 0, 0.5, -0.3, 3};
  write("pyvec-init.mdp", " nx 6\n xgrid -1 1 0 0.5 -0.3 3\n");
  YVEC_GRID* yv = nullptr;
  testutil::capture([&] { yv = pyvec_init(); });
  ASSERT_NE(yv, nullptr);
  EXPECT_EQ(yv->nx, 6);
  EXPECT_EQ(yv->n_update, 0);

  runif();  // the first uniform of the process seeds the engine once
  setall(20240611, 777);
  pyvec_update(0, yv);
  EXPECT_EQ(yv->n_update, 1);
  const double next = runif();

  setall(20240611, 777);
  std::vector<int> picked(3, 0);
  for (int i = 0; i < 6; i++) {
    const double x = xs[i];
    const std::vector<double> w = normalised({2 * std::exp(log_normal(x, -1, 1.1)),
                                              1 * std::exp(log_normal(x, 1, 1.1)),
                                              1 * std::exp(log_normal(x, 0, 2))});
    const double u = runif();
    int k0 = 2;
    double cum = 0;
    for (int k = 0; k < 3; k++)
      if ((cum += w[k]) >= u) {
        k0 = k;
        break;
      }
    picked[k0]++;
    const double expected = m[k0] + std::sqrt(v[k0]) * norm_rand();
    EXPECT_DOUBLE_EQ(yv->y[i][0], expected) << i;
  }
  EXPECT_EQ(runif(), next);
  EXPECT_GE((picked[0] > 0) + (picked[1] > 0) + (picked[2] > 0), 2);  // the stream tested a choice
}

// ------------------------------------------------------- run schedule

// Settings of a univariate run with two clusters and one continuous
// covariate, both kinds of prediction on.
void univariate_run_state() {
  make_state({3, 1, 1});
  set_partition({0, 0, 1});
  set_continuous_similarity({-1.0, 1.0, 0.0}, {0.5, 0.5, 1.0});
  mdp.mu1[0] = -1;
  mdp.V1[0] = 1;
  mdp.mu1[1] = 2;
  mdp.V1[1] = 0.5;
  mdp.mean1 = 0;
  mdp.Vt1[2] = 3;
  mdp.alpha = 1;
  mdp.py = 1;
  mdp.pyvec = 1;
}

std::vector<std::string> slice(const std::vector<std::string>& v, size_t from, size_t count) {
  return std::vector<std::string>(v.begin() + from, v.begin() + from + count);
}

// k updates and the end of the run: k + 1 blocks in the appended files,
// the last a repeat of the one before; the averages rewritten in place;
// the indices of the draws on the console at every call.
TEST_F(Predict, FilesAfterUpdatesAndTheEndOfTheRun) {
  univariate_run_state();
  write("py-init.mdp", " ny 12 nx 3 yi 0 ygrid -4 7 xgrid -1 0 2");
  write("pyvec-init.mdp", " nx 3 xgrid -1 0.5 2");
  // Files of an earlier run in the same directory are replaced, not extended.
  for (const char* f : {"py-y.mdp", "py-pi.mdp", "py-Si.mdp", "pyvec-y.mdp", "pyvec-x.mdp"})
    write(f, "stale\nstale\n");
  const int k = 3;
  auto c = testutil::capture([&] {
    pred_init();
    for (int t = 1; t <= k; t++) {
      mdp.mu1[0] = -1 + 0.5 * t;  // every update sees another state
      pred_update(t);
    }
    pred_finish();
  });
  ASSERT_FALSE(c.exited) << c.out << c.err;
  EXPECT_EQ(c.out, "pred_init\n0 1 2 0 1 2 0 1 2 0 1 2 ");

  // Rows of 12 values wrap once in the matrix writer: 2 lines per row.
  const auto pi = lines_of(read("py-pi.mdp"));
  const auto Si = lines_of(read("py-Si.mdp"));
  const size_t block = 3 * 2;
  ASSERT_EQ(pi.size(), block * (k + 1));
  ASSERT_EQ(Si.size(), block * (k + 1));
  EXPECT_EQ(slice(pi, block * k, block), slice(pi, block * (k - 1), block));
  EXPECT_EQ(slice(Si, block * k, block), slice(Si, block * (k - 1), block));
  EXPECT_NE(slice(pi, 0, block), slice(pi, block, block));

  // The averages are the means of the k evaluations (up to the 4 digits
  // printed).
  const auto pv = testutil::numbers(read("py-p.mdp"));
  const auto all = testutil::numbers(read("py-pi.mdp"));
  ASSERT_EQ(pv.size(), 36u);
  for (size_t e = 0; e < 36; e++) {
    const double mean = (all[e] + all[36 + e] + all[72 + e]) / 3;
    EXPECT_NEAR(pv[e], mean, 2e-3 * mean) << e;
  }
  EXPECT_EQ(lines_of(read("py-S.mdp")).size(), block);

  const auto grid = lines_of(read("py-y.mdp"));
  ASSERT_EQ(grid.size(), 12u);
  EXPECT_EQ(grid[0], "-4.000e+00 ");
  EXPECT_EQ(grid[11], "7.000e+00 ");
  EXPECT_EQ(read("py-x.mdp"), "-1.000e+00 \n0.000e+00 \n2.000e+00 \n");
  EXPECT_EQ(read("pyvec-x.mdp"), "-1.000e+00 \n5.000e-01 \n2.000e+00 \n");

  const auto draws = lines_of(read("pyvec-y.mdp"));
  ASSERT_EQ(draws.size(), 3u * (k + 1));
  EXPECT_EQ(slice(draws, 3 * k, 3), slice(draws, 3 * (k - 1), 3));

  // Nothing is left behind by the replacement of the rewritten files.
  DIR* d = opendir(dir_.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) EXPECT_EQ(std::string(e->d_name).find(".tmp"), std::string::npos);
  closedir(d);
}

// A run that never reaches a prediction update still writes every file
// at its end, with zeros.
TEST_F(Predict, RunWithoutUpdatesWritesZeros) {
  univariate_run_state();
  write("py-init.mdp", " ny 3 nx 2 yi 0 ygrid -1 1 xgrid 0.5 -0.5");
  write("pyvec-init.mdp", " nx 2 xgrid 4 5");
  auto c = testutil::capture([&] {
    pred_init();
    pred_finish();
  });
  ASSERT_FALSE(c.exited) << c.out << c.err;
  EXPECT_EQ(c.out, "pred_init\n0 1 ");
  const std::string zeros = "0.000e+00 0.000e+00 0.000e+00 \n0.000e+00 0.000e+00 0.000e+00 \n";
  for (const char* f : {"py-p.mdp", "py-S.mdp", "py-pi.mdp", "py-Si.mdp"}) EXPECT_EQ(read(f), zeros) << f;
  EXPECT_EQ(read("py-y.mdp"), "-1.000e+00 \n0.000e+00 \n1.000e+00 \n");
  EXPECT_EQ(read("py-x.mdp"), "5.000e-01 \n-5.000e-01 \n");
  EXPECT_EQ(read("pyvec-x.mdp"), "4.000e+00 \n5.000e+00 \n");
  EXPECT_EQ(read("pyvec-y.mdp"), "0.000e+00 \n0.000e+00 \n");
}

// A prediction file that cannot be written stops the run naming it: the
// temporary file of a replaced file, the appended file itself, or the
// replaced file when the rename over it fails (a directory stands there).
TEST_F(Predict, UnwritableFilesStopTheRunNamingTheFile) {
  struct Case {
    const char* blocked;  // linked to the full device, or made a directory
    bool as_directory;
    bool second_call;  // blocked only after a first complete output
    const char* err;
  };
  const Case cases[] = {
      {"py-p.mdp.tmp", false, false, " in function 'print_py',  trying to write to 'py-p.mdp.tmp'"},
      {"py-p.mdp", true, false, " in function 'print_py',  trying to rename a file to 'py-p.mdp'"},
      {"py-pi.mdp", false, false, " in function 'print_py',  trying to write to 'py-pi.mdp'"},
      {"py-Si.mdp", false, true, " in function 'print_py',  trying to write to 'py-Si.mdp'"},
      {"pyvec-x.mdp.tmp", false, false, " in function 'print_pyvec',  trying to write to 'pyvec-x.mdp.tmp'"},
      {"pyvec-y.mdp", false, true, " in function 'print_pyvec',  trying to write to 'pyvec-y.mdp'"},
  };
  // Written to the full device, or renamed over a directory.
  auto cause = [](const Case& c) { return c.as_directory ? "Is a directory" : "No space left on device"; };
  univariate_run_state();
  write("py-init.mdp", " ny 3 nx 2 yi 0 ygrid -1 1 xgrid 0.5 -0.5");
  write("pyvec-init.mdp", " nx 2 xgrid 4 5");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocked);
    pred_reset();
    auto block = [&] {
      std::remove(c.blocked);
      if (c.as_directory)
        ASSERT_EQ(mkdir(c.blocked, 0700), 0);
      else
        ASSERT_EQ(symlink("/dev/full", c.blocked), 0);
    };
    if (!c.second_call) block();
    auto r = testutil::capture([&] {
      pred_init();
      pred_finish();
    });
    if (c.second_call) {
      ASSERT_FALSE(r.exited) << r.err;
      block();
      r = testutil::capture([&] { pred_finish(); });
    }
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("\n ** Error ") + c.err +
                         "\n ** .. exiting program (from a function in 'interface').\n ** " +
                         cause(c) + "\n");
    std::remove(c.blocked);
    for (const char* f : {"py-p.mdp.tmp", "pyvec-x.mdp.tmp"}) std::remove(f);
  }
}

// Only the switches exactly equal to 1 read their settings file and write.
TEST_F(Predict, SwitchesOtherThanOneLeavePredictionOff) {
  univariate_run_state();
  mdp.py = 2;
  mdp.pyvec = 0;
  auto c = testutil::capture([&] {
    pred_init();
    pred_update(1);
    pred_finish();
  });
  ASSERT_FALSE(c.exited) << c.out << c.err;
  EXPECT_EQ(c.out, "pred_init\n");
  EXPECT_FALSE(exists("py-p.mdp"));
  EXPECT_FALSE(exists("pyvec-y.mdp"));
}

// Twelve response columns: each line of draws holds nine values, then a
// tab-indented continuation with the remaining three.
TEST_F(Predict, TwelveResponsesWrapAfterNineValues) {
  make_state({2, 12});
  set_partition({0, 0});
  for (int k = 0; k <= 1; k++)
    for (int a = 0; a < 12; a++) {
      mdp.V[k][a][a] = 1;
      mdp.Vt[k][a][a] = 2;
      mdp.mu[k][a] = a;
    }
  mdp.alpha = 1;
  mdp.pyvec = 1;
  write("pyvec-init.mdp", " nx 2 xgrid ");
  auto c = testutil::capture([&] {
    pred_init();
    pred_update(1);
  });
  ASSERT_FALSE(c.exited) << c.out << c.err;
  const auto lines = lines_of(read("pyvec-y.mdp"));
  ASSERT_EQ(lines.size(), 4u);
  for (int r = 0; r < 2; r++) {
    EXPECT_EQ(testutil::numbers(lines[2 * r]).size(), 9u);
    ASSERT_FALSE(lines[2 * r + 1].empty());
    EXPECT_EQ(lines[2 * r + 1][0], '\t');
    EXPECT_EQ(testutil::numbers(lines[2 * r + 1]).size(), 3u);
  }
  EXPECT_EQ(read("pyvec-x.mdp"), "\n\n");
}

// ------------------------------------------------------------ failures

struct Refusal {
  const char* name;
  int p0;
  const char* file;
  const char* content;
  const char* message;  // after the framing of err_msgf
};

TEST_F(Predict, BadSettingsAreRefusedWhenRead) {
  const Refusal cases[] = {
      {"ny0", 1, "py-init.mdp", " ny 0 nx 1 yi 0 ygrid 0 1 xgrid 0", "py-init.mdp: ny = 0, must be at least 1"},
      {"nx0", 1, "py-init.mdp", " ny 5 nx 0 yi 0 ygrid 0 1 xgrid", "py-init.mdp: nx = 0, must be at least 1"},
      {"yi2", 2, "py-init.mdp", " ny 5 nx 1 yi 2 ygrid 0 1 xgrid 0",
       "py-init.mdp: yi = 2, must lie in 0..1 (p0 = 2 response columns)"},
      {"yineg", 2, "py-init.mdp", " ny 5 nx 1 yi -1 ygrid 0 1 xgrid 0",
       "py-init.mdp: yi = -1, must lie in 0..1 (p0 = 2 response columns)"},
      {"vec_nx", 1, "pyvec-init.mdp", " nx -3 xgrid", "pyvec-init.mdp: nx = -3, must be at least 1"},
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.name);
    pred_reset();
    make_state({2, r.p0, 1});
    set_partition({0, 0});
    const bool vec = std::string(r.file) == "pyvec-init.mdp";
    mdp.py = vec ? 0 : 1;
    mdp.pyvec = vec ? 1 : 0;
    write(r.file, r.content);
    auto c = testutil::capture([&] { pred_init(); });
    EXPECT_TRUE(c.exited);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, std::string("pred_init\n\n\n *** Error in pred_init \n") + r.message + "\n");
  }
}

// With one response column yi is read but not used, so any value passes.
TEST_F(Predict, YiIsFreeWithOneResponseColumn) {
  make_state({2, 1});
  write("py-init.mdp", " ny 2 nx 1 yi 7 ygrid 0 1 xgrid ");
  Y_GRID* yg = nullptr;
  auto c = testutil::capture([&] { yg = py_init(); });
  ASSERT_FALSE(c.exited) << c.out;
  EXPECT_EQ(yg->yi, 7);
}

struct Missing {
  const char* file;
  const char* content;
  const char* report;  // the part of the file-error line naming reader and label
};

TEST_F(Predict, MissingValuesNameTheReaderAndTheLabel) {
  const Missing cases[] = {
      {"py-init.mdp", " ny x", "in function 'scanInt',  trying to read int ' ny '"},
      {"py-init.mdp", " ny 3 nx", "in function 'scanInt',  trying to read int ' nx '"},
      {"py-init.mdp", " ny 3 nx 1", "in function 'scanInt',  trying to read int ' yi '"},
      {"py-init.mdp", " ny 3 nx 1 yi 0 ygrid 1",
       "in function 'scanDoubleArray',  trying to read double array ' ygrid '"},
      {"py-init.mdp", " ny 3 nx 2 yi 0 ygrid 1 2 xgrid 4",
       "in function 'scanDoubleMatrix',  trying to read double matrix ' xgrid '"},
      {"pyvec-init.mdp", " nx", "in function 'scanInt',  trying to read int ' nx '"},
      {"pyvec-init.mdp", " nx 2 xgrid 1",
       "in function 'scanDoubleMatrix',  trying to read double matrix ' xgrid '"},
      {"none", "", "in function 'openIn',  trying to open file 'py-init.mdp'"},
  };
  for (const Missing& m : cases) {
    SCOPED_TRACE(m.report);
    pred_reset();
    std::remove("py-init.mdp");
    std::remove("pyvec-init.mdp");
    make_state({2, 1, 1});
    const bool vec = std::string(m.file) == "pyvec-init.mdp";
    mdp.py = vec ? 0 : 1;
    mdp.pyvec = vec ? 1 : 0;
    if (std::string(m.file) != "none") write(m.file, m.content);
    auto c = testutil::capture([&] { pred_init(); });
    EXPECT_TRUE(c.exited);
    EXPECT_NE(c.err.find(m.report), std::string::npos) << c.err;
  }
}

struct BadCovariate {
  const char* name;
  int p2, p4;
  const char* xgrid;    // two covariate vectors, the second one bad
  const char* fct;      // the label of the message
  const char* message;  // the message
  const char* detail;   // the line after it, after the file name
};

// A bad categorical or count value in a covariate vector stops the run
// when the vectors are read, with the similarity's messages (naming the
// covariate vector's index) and a line that names the file and the entry.
TEST_F(Predict, BadCovariateVectorsGiveTheSimilarityMessages) {
  const char* const cat = ": a categorical covariate with q2=3 levels takes the values 0..2";
  const char* const count = ": a count covariate must be a non-negative whole number";
  const BadCovariate cases[] = {
      {"categorical_fraction", 1, 0, "0 1.5", "sample_config", "y[1][1] not integer", cat},
      {"categorical_too_large", 1, 0, "2 3", "sample_config", "y[1][0]=3 out of range", cat},
      {"categorical_negative", 1, 0, "1 -1", "sample_config", "y[1][0]=-1 out of range", cat},
      {"categorical_nan", 1, 0, "1 nan", "sample_config", "y[1][1] not integer", cat},
      {"count_fraction", 0, 1, "2 0.25", "sample_config", "y[1][1] not integer", count},
      {"count_negative", 0, 1, "2 -3", "pred_init", nullptr, count},
      {"count_huge", 0, 1, "2 1e+300", "pred_init", nullptr,
       ": a count covariate takes whole numbers 0..2147483647"},
  };
  for (int vec = 0; vec <= 1; vec++)
    for (const BadCovariate& b : cases) {
      SCOPED_TRACE(std::string(b.name) + (vec ? " draws" : " grid"));
      pred_reset();
      make_state({2, 1, 0, b.p2 ? std::vector<int>{3} : std::vector<int>{}, b.p4});
      set_partition({0, 0});
      for (int k = 0; k <= 1; k++) {
        for (int h = 0; h < b.p2 * 3; h++) sim.pij2[k][0][h] = 1;
        if (b.p2) sim.pij2[k][0][3] = 3;
        if (b.p4) sim.aj4[k][0] = sim.bj4[k][0] = 1;
      }
      if (b.p2) sim.alpha2[0] = 1;
      if (b.p4) sim.alpha4[0] = 1;
      mdp.V1[0] = mdp.Vt1[1] = 1;
      mdp.alpha = 1;
      mdp.py = vec ? 0 : 1;
      mdp.pyvec = vec;
      write("py-init.mdp", std::string(" ny 3 nx 2 yi 0 ygrid 0 1 xgrid ") + b.xgrid);
      write("pyvec-init.mdp", std::string(" nx 2 xgrid ") + b.xgrid);
      auto c = testutil::capture([&] { pred_init(); });
      EXPECT_TRUE(c.exited);
      EXPECT_EQ(c.status, 1);
      const std::string bad = std::string(b.xgrid).substr(2);
      const std::string where = std::string(vec ? "pyvec-init.mdp" : "py-init.mdp") +
                                ": xgrid row 1, column 0 = " + bad + b.detail;
      if (b.message)
        EXPECT_EQ(c.out, std::string("pred_init\n\n\n *** Error in ") + b.fct + " \n" + b.message +
                             "\n " + where + "\n");
      else
        EXPECT_EQ(c.out, std::string("pred_init\n\n\n *** Error in ") + b.fct + " \n" + where + "\n");
    }
}

// The grid of the response values has finite ends; a continuous covariate
// of a covariate vector is a finite number.
TEST_F(Predict, GridEndsAndContinuousCovariatesAreFinite) {
  const struct {
    const char* file;
    const char* text;
    const char* message;
  } cases[] = {
      {"py-init.mdp", " ny 3 nx 1 yi 0 ygrid 0 inf xgrid 0.5",
       "py-init.mdp: ygrid = 0 inf, the ends of the grid must be finite numbers"},
      {"py-init.mdp", " ny 3 nx 1 yi 0 ygrid nan 1 xgrid 0.5",
       "py-init.mdp: ygrid = nan 1, the ends of the grid must be finite numbers"},
      {"py-init.mdp", " ny 3 nx 1 yi 0 ygrid -1e308 1e308 xgrid 0.5",
       "py-init.mdp: ygrid = -1e+308 1e+308, the ends of the grid must be finite numbers"},
      {"py-init.mdp", " ny 3 nx 1 yi 0 ygrid 0 1 xgrid -inf",
       "py-init.mdp: xgrid row 0, column 0 = -inf: a continuous covariate must be a finite number"},
      {"pyvec-init.mdp", " nx 2 xgrid 0.5 nan",
       "pyvec-init.mdp: xgrid row 1, column 0 = nan: a continuous covariate must be a finite "
       "number"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.text);
    pred_reset();
    make_state({2, 1, 1, {}, 0});
    mdp.py = std::string(cs.file) == "py-init.mdp";
    mdp.pyvec = !mdp.py;
    write(cs.file, cs.text);
    auto c = testutil::capture([&] { pred_init(); });
    EXPECT_TRUE(c.exited);
    EXPECT_EQ(c.out, std::string("pred_init\n\n\n *** Error in pred_init \n") + cs.message + "\n");
  }
}

// A covariate vector so far out that its covariate similarity leaves the
// range of double is refused when it is read: model-based, the new
// cluster's log similarity (the prior's statistics) is not finite, by one
// value or by the sum over the columns; distance-based, the terms of the
// vector over the observations are not.  A vector just inside is taken,
// and its update gives finite values.
TEST_F(Predict, CovariatesBeyondTheRangeOfTheSimilarityAreRefused) {
  const char* const prior = ": a covariate this far from cov-mean1[";
  const char* const beyond = " puts the covariate similarity beyond the range of double";
  const struct {
    const char* name;
    int p1;
    bool dahl, vec;
    const char* xgrid;  // nx = 2 covariate vectors of p1 values
    std::string message;  // empty: accepted
  } cases[] = {
      {"huge", 1, false, false, "0.5 1e308",
       std::string("py-init.mdp: xgrid row 1, column 0 = 1e+308") + prior +
           "0]=0 (with cov-Vj1 + cov-B1 = 2)" + beyond},
      {"huge_negative_draws", 1, false, true, "-1e308 0.5",
       std::string("pyvec-init.mdp: xgrid row 0, column 0 = -1e+308") + prior +
           "0]=0 (with cov-Vj1 + cov-B1 = 2)" + beyond},
      {"sum_over_columns", 2, false, false, "0 0 1e154 1e154",
       std::string("py-init.mdp: xgrid row 1, column 1 = 1e+154") + prior +
           "1]=0 (with cov-Vj1 + cov-B1 = 0.5)" + beyond},
      {"inside", 1, false, false, "1e150 -1e150", ""},
      {"distance", 1, true, false, "0.5 1e100",
       "py-init.mdp: xgrid row 1, column 0 = 1e+100: a covariate this far from the data (in the "
       "distance-based similarity, cov-dahl 1)" + std::string(beyond)},
      {"distance_inside", 1, true, true, "1e10 -1e10", ""},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    pred_reset();
    make_state({2, 1, cs.p1});
    set_partition({0, 1});
    for (int j = 0; j < cs.p1; j++) {
      sim.V1[j] = sim.B1[j] = cs.p1 == 1 ? 1 : 0.25;
      sim.alpha1[j] = 1;
      for (int k = 0; k <= 2; k++) sim.sj1[k][j] = sim.B1[j];
      dta.Y[1][1 + j] = 1;
    }
    mdp.V1[0] = mdp.V1[1] = mdp.Vt1[2] = 1;
    mdp.alpha = 1;
    sim.dahl = cs.dahl;
    if (cs.dahl) dahl_init();
    mdp.py = !cs.vec;
    mdp.pyvec = cs.vec;
    write(cs.vec ? "pyvec-init.mdp" : "py-init.mdp",
          std::string(cs.vec ? " nx 2 xgrid " : " ny 3 nx 2 yi 0 ygrid 0 1 xgrid ") + cs.xgrid);
    auto c = testutil::capture([&] {
      pred_init();
      pred_update(1);
    });
    if (cs.dahl) dahl_table(false);
    if (cs.message.empty()) {
      ASSERT_FALSE(c.exited) << c.out;
      const char* f = cs.vec ? "pyvec-y.mdp" : "py-p.mdp";
      for (double v : testutil::numbers(read(f))) EXPECT_TRUE(std::isfinite(v)) << f;
    } else {
      EXPECT_TRUE(c.exited);
      EXPECT_EQ(c.status, 1);
      EXPECT_EQ(c.out, "pred_init\n\n\n *** Error in pred_init \n" + cs.message + "\n");
    }
  }
}

// A vector that no component can weigh in the state of an update (here
// the one cluster's covariate mean so far away that its similarity is
// -inf, and a total mass of 0) stops the update as a draw of the partition
// stops, naming the vector and its file, instead of giving not-a-number.
TEST_F(Predict, AVectorThatNoClusterCanWeighStopsTheUpdate) {
  for (int vec = 0; vec <= 1; vec++) {
    SCOPED_TRACE(vec ? "draws" : "grid");
    pred_reset();
    make_state({2, 1, 1});
    set_partition({0, 0});
    set_continuous_similarity({1e200, 0.0}, {1.0, 1.0});
    mdp.V1[0] = mdp.Vt1[1] = 1;
    mdp.alpha = 0;
    mdp.py = !vec;
    mdp.pyvec = vec;
    write("py-init.mdp", " ny 3 nx 2 yi 0 ygrid 0 1 xgrid 0.5 0");
    write("pyvec-init.mdp", " nx 2 xgrid 0.5 0");
    auto c = testutil::capture([&] {
      pred_init();
      pred_update(1);
    });
    EXPECT_TRUE(c.exited);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, std::string("pred_init\n\n\n *** Error in pred_update \nno valid cluster "
                                 "weight for covariate vector 0 (all weights zero or not a "
                                 "number).\n xgrid row 0 of \"") +
                         (vec ? "pyvec-init.mdp" : "py-init.mdp") +
                         "\" fits no cluster: with alpha=0 a covariate of the vector or a setting "
                         "of \"init.mdp\" is beyond what the model can weigh\n");
    EXPECT_FALSE(exists(vec ? "pyvec-y.mdp" : "py-p.mdp"));
  }
}

// Should a prediction come out not finite in spite of the checks on its
// inputs (here the components' means are not-a-number), the run stops
// naming the file before anything of it is written.
TEST_F(Predict, ValuesThatAreNotFiniteAreNeverWritten) {
  for (int vec = 0; vec <= 1; vec++) {
    SCOPED_TRACE(vec ? "draws" : "grid");
    pred_reset();
    univariate_run_state();
    mdp.mu1[0] = mdp.mu1[1] = mdp.mean1 = NAN;
    mdp.py = !vec;
    mdp.pyvec = vec;
    write("py-init.mdp", " ny 3 nx 2 yi 0 ygrid 0 1 xgrid 0.5 0");
    write("pyvec-init.mdp", " nx 2 xgrid 0.5 0");
    auto c = testutil::capture([&] {
      pred_init();
      pred_update(1);
    });
    EXPECT_TRUE(c.exited);
    EXPECT_EQ(c.status, 1);
    const std::string file = vec ? "print_pyvec \n\"pyvec-y.mdp\"" : "print_py \n\"py-p.mdp\"";
    EXPECT_EQ(c.out, std::string("pred_init\n\n\n *** Error in ") +
                         file + ": row 0, column 0 is nan, not a finite number; the file is not "
                         "written\n");
    for (const char* f : {"py-p.mdp", "py-p.mdp.tmp", "py-pi.mdp", "pyvec-y.mdp"})
      EXPECT_FALSE(exists(f)) << f;
  }
}

}  // namespace
