// Saved runs: the whole state of a run in "state.bin", written at every
// output step and at the end, and read to continue the run.
//
// A continued run makes exactly the draws, records and files of one run of
// the combined length, so the file holds everything that the rest of the
// run depends on: the iteration to run next and the one of the last
// reinitialisation, every array of the model state (the data too, whose
// censored responses are imputed), the scalar parameters, the tally of the
// number of clusters, the generator, the prediction's accumulators, the
// running log-likelihood summaries, and the length that each appended
// output file had (a continued run cuts them back to it and appends from
// there).  A digest of the settings and data
// that the draws depend on ties the file to its run.
//
// Layout: the 16 bytes of `magic`, the digest (8 bytes), then the values in
// the order of visit_run, each as the bytes of this machine.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "predict/predict2.h"
#include "run/run.h"
#include "sampler/ppm.h"
#include "support/interface.h"
#include "support/mess.h"
#include "support/nrutil.h"
#include "support/rand.h"

namespace {

const char* const state_file = "state.bin";
const char magic[16] = "ppmcov state 1\n";

// Files that records are appended to: the ten trace files, the
// prediction's, the matrix of log-likelihood draws.
const char* const appended_files[] = {"par.mdp",  "mu.mdp",   "V.mdp",      "S.mdp",
                                      "member.mdp", "B.mdp",  "mean.mdp",   "mj1.mdp",
                                      "pij2.mdp", "aj4.mdp",  "py-pi.mdp",  "py-Si.mdp",
                                      "pyvec-y.mdp", "loglik-draws.mdp"};
const int n_appended = sizeof appended_files / sizeof appended_files[0];

uint64_t settings_digest = 0;

// FNV-1a, 64 bits, over a sequence of byte ranges.
struct DIGEST {
  uint64_t h = 14695981039346656037ULL;
  void add(const void* data, size_t bytes) {
    const unsigned char* c = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; i++) h = (h ^ c[i]) * 1099511628211ULL;
  }
};

template <class T>
void visit_value(const STATE_VISIT& visit, T* x) {
  visit(x, sizeof *x);
}

// The settings that the draws and the files depend on, as read (the
// number of iterations, the console's level of detail, nprintallpars and
// the state switches excepted).
void visit_settings(const STATE_VISIT& visit) {
  for (int* x : {&n, &p, &p0, &p1, &p2, &p3, &p4, &n_discard, &n_reinitialize, &n_pi,
                 &n_predupdate, &m_prior, &B_prior, &S_prior, &n_class0, &mdp.cens, &mdp.s,
                 &mdp.q, &mdp.c, &mdp.py, &mdp.pyvec, &sim.dahl, &dta.mx_q2, &options.seed,
                 &loglik_on, &loglik_draws_on})
    visit_value(visit, x);
  for (double* x : {&mdp.S1, &mdp.R1_inv, &mdp.B1, &mdp.C1, &mdp.aa1, &mdp.A1_inv, &mdp.mean1,
                    &mdp.alpha, &mdp.a0, &mdp.b0, &sim.dstar})
    visit_value(visit, x);
  visit(dta.q2, p2 * sizeof(int));
  // Before the first draw the arrays hold the data and the settings only.
  visit_state_arrays(visit);
  visit_prediction_settings(visit);
}

// Bytes of an appended file, -1 when there is none.
long long file_size(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Everything a continued run depends on, in the order of the file.
void visit_run(const STATE_VISIT& visit, int* next_iter, int* last_init, long long* sizes) {
  visit_value(visit, next_iter);
  visit_value(visit, last_init);
  for (int* x : {&mdp.n_class, &mdp.n_S, &sim.counted}) visit_value(visit, x);
  for (double* x : {&mdp.S1, &mdp.B1, &mdp.mean1, &mdp.eta, &mdp.alpha}) visit_value(visit, x);
  visit_state_arrays(visit);
  visit_value(visit, &max_nclass);
  visit_value(visit, &nclass_initialized);
  // The tally is made by its first update; a restored run makes it here.
  if (nclass_initialized && !nclass) nclass = dvector(0, n);
  if (nclass_initialized) visit(nclass, (n + 1) * sizeof(double));
  RNG_STATE rng;
  get_rng_state(&rng);
  visit_value(visit, &rng);
  set_rng_state(&rng);
  visit_prediction(visit);
  visit_loglik(visit);
  visit(sizes, n_appended * sizeof(long long));
}

[[noreturn]] void not_a_state(const char* why) {
  err_msgf("continue", "\"%s\" is not a whole state file of ppmcov: %s", state_file, why);
}

// The values of the file, read in the order of visit_run.
struct READER {
  const std::string& bytes;
  size_t at;
  void operator()(void* x, size_t len) {
    // An empty array may have no storage at all.
    if (len == 0) return;
    if (bytes.size() - at < len) not_a_state("it ends too early");
    std::memcpy(x, bytes.data() + at, len);
    at += len;
  }
};

std::string read_state_file() {
  FILE* f = openIn(state_file);
  std::string bytes;
  char buf[1 << 16];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, got);
  const int err = std::ferror(f) ? errno : 0;
  closeIn();
  if (err != 0) fserror_cause("continue", "read file", state_file, err);
  return bytes;
}

// A continued run appends to the files from where they stood when the
// state was saved; what a later step of the saved run (or its end) added
// is cut off.
// Every file is checked before any is cut.
void cut_back(const long long* sizes) {
  long long now[n_appended];
  for (int f = 0; f < n_appended; f++) {
    now[f] = file_size(appended_files[f]);
    if (now[f] < sizes[f])
      err_msgf("continue",
               "\"%s\" holds %lld bytes, fewer than the %lld it held when \"%s\" was saved: "
               "these are not the files of the saved run",
               appended_files[f], now[f] < 0 ? 0 : now[f], sizes[f], state_file);
  }
  for (int f = 0; f < n_appended; f++)
    if (sizes[f] >= 0 && now[f] > sizes[f] &&
        truncate(appended_files[f], static_cast<off_t>(sizes[f])) != 0)
      fserror_cause("continue", "cut back file", appended_files[f], errno);
}

}  // namespace

void note_settings() {
  DIGEST d;
  visit_settings([&d](void* x, size_t len) { d.add(x, len); });
  settings_digest = d.h;
}

void save_state(int next_iter, int last_init) {
  long long sizes[n_appended];
  for (int f = 0; f < n_appended; f++) sizes[f] = file_size(appended_files[f]);
  TEXTBUF t;
  FILE* out = textBegin(&t);
  std::fwrite(magic, 1, sizeof magic, out);
  std::fwrite(&settings_digest, 1, sizeof settings_digest, out);
  visit_run([out](void* x, size_t len) { if (len > 0) std::fwrite(x, 1, len, out); }, &next_iter,
            &last_init, sizes);
  textReplace(&t, "save_state", state_file);
}

void restore_state(int* next_iter, int* last_init) {
  const std::string bytes = read_state_file();
  READER reader{bytes, 0};
  const STATE_VISIT read = [&reader](void* x, size_t len) { reader(x, len); };
  char head[sizeof magic];
  read(head, sizeof head);
  if (std::memcmp(head, magic, sizeof magic) != 0) not_a_state("it does not begin as one");
  uint64_t digest;
  read(&digest, sizeof digest);
  if (digest != settings_digest)
    err_msgf("continue",
             "\"%s\" was saved by a run with other settings or data: it cannot continue a run of "
             "these \"init.mdp\", \"data.mdp\" and prediction settings (only niter, verbose, "
             "nprintallpars, state and continue may change)",
             state_file);
  long long sizes[n_appended];
  visit_run(read, next_iter, last_init, sizes);
  if (reader.at != bytes.size()) not_a_state("it goes on after the end of the state");
  if (*next_iter > n_iter)
    err_msgf("continue",
             "niter=%d in \"init.mdp\": the run saved in \"%s\" has already reached iteration %d, "
             "so niter must be at least %d",
             n_iter, state_file, *next_iter, *next_iter);
  cut_back(sizes);
  // The members' values are formed again from the restored member lists.
  reset_member_values();
  for (int k = 0; k <= n; k++) forget_member_values(k);
}
