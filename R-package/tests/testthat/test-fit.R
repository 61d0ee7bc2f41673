# A small model run end to end through the installed commands: the draws
# are the files the commands wrote.

have_commands <- function() {
  ok <- tryCatch(nzchar(ppmcov_commands()), error = function(e) FALSE)
  if (!ok) skip("the ppmcov commands are not installed (set PPMCOV_BIN)")
}

two_groups <- function(n = 30) {
  set.seed(3)
  g <- rep(c("a", "b"), length.out = n)
  data.frame(y = ifelse(g == "a", -2, 2) + rnorm(n, sd = 0.5),
             x = rnorm(n), g = factor(g), k = rpois(n, 2))
}

read_par <- function(chain) {
  utils::read.table(file.path(chain, "par.mdp"),
                    col.names = c("iter", "alpha", "eta", "K"))
}

test_that("a fit's draws, partitions and estimates are the commands' files", {
  have_commands()
  d <- two_groups()
  fit <- ppmcov(y ~ x + g + count(k), data = d, chains = 2,
                iterations = 400)
  expect_s3_class(fit, "ppmcov")
  draws <- as_draws_array(fit)
  expect_equal(posterior::nchains(draws), 2)
  expect_equal(posterior::variables(draws)[1:3], c("K", "alpha", "eta"))
  for (c in 1:2) {
    par <- read_par(fit$chain_dirs[c])
    expect_equal(as.vector(draws[, c, "K"]), par$K)
    expect_equal(as.vector(draws[, c, "alpha"]), par$alpha)
  }
  mc <- as.mcmc.list(fit)
  expect_equal(length(mc), 2)
  expect_equal(coda::varnames(mc)[1], "K")
  # Chain 1 keeps the data order: its partitions are member.mdp's records
  # (the end-of-run record left out).
  parts <- partitions(fit)
  member <- as.matrix(utils::read.table(file.path(fit$chain_dirs[1],
                                                  "member.mdp")))
  one <- parts[attr(parts, "chain") == 1, ]
  expect_equal(unname(one), unname(member[seq_len(nrow(one)), -(1:2)]))
  s <- psm(fit)
  expect_equal(dim(s), c(30, 30))
  expect_equal(diag(s), rep(1, 30))
  expect_equal(s, t(s))
  vi <- point_estimate(fit, "VI")
  expect_length(vi, 30)
  expect_equal(length(unique(vi[d$g == "a"])), 1)  # the groups recovered
  expect_false(vi[d$g == "a"][1] == vi[d$g == "b"][1])
  expect_length(point_estimate(fit, "LS"), 30)
  sm <- summary(fit)
  expect_equal(sm$variable[1], "K")
  expect_true(all(c("mean", "rhat", "ess_bulk", "ess_tail") %in% names(sm)))
  expect_output(print(fit), "ppmcov fit of 2 chain\\(s\\)")
  pdf(NULL)
  expect_silent(plot(fit))
  dev.off()

  # The log-likelihood draws, mapped back to the data order, give the
  # summary's pooled values.
  ll <- log_likelihood(fit)
  expect_equal(dim(ll), c(nrow(parts), 30))
  compared <- read.table(file.path(fit$summary_dir, "model_comparison.txt"),
                         header = TRUE, stringsAsFactors = FALSE)
  pooled <- function(criterion)
    compared$estimate[compared$source == "pooled" &
                      compared$criterion == criterion]
  w <- suppressWarnings(loo::waic(fit))  # loo warns on so short a run
  expect_equal(w$estimates["elpd_waic", "Estimate"], pooled("elpd_waic"),
               tolerance = 1e-5)
  expect_equal(unname(lpml(fit)["estimate"]), pooled("lpml"))
  expect_equal(sum(-log(colMeans(exp(-ll)))), pooled("lpml"),
               tolerance = 1e-5)
  expect_s3_class(suppressWarnings(loo::loo(fit)), "psis_loo")

  new <- data.frame(x = c(0, 0), g = c("a", "b"), k = c(2L, 2L))
  dens <- predict(fit, new, type = "density")
  expect_equal(sort(unique(dens$row)), 1:2)
  modes <- vapply(1:2, function(i) {
    r <- dens[dens$row == i, ]
    r$y[which.max(r$density)]
  }, 0)
  expect_lt(modes[1], 0)
  expect_gt(modes[2], 0)
  surv <- predict(fit, new, type = "survival")
  expect_true(all(diff(surv$survival[surv$row == 1]) <= 1e-12))
  draws <- predict(fit, new, type = "draws")
  expect_equal(names(draws), c("chain", "row", "y"))
  expect_lt(mean(draws$y[draws$row == 1]), mean(draws$y[draws$row == 2]))
})

test_that("survival data with R's 1/2 status and the commands' own errors", {
  have_commands()
  set.seed(5)
  d <- data.frame(time = rexp(25, 0.1) + 1, status = sample(1:2, 25, TRUE),
                  sex = factor(sample(c("m", "f"), 25, TRUE)))
  fit <- ppmcov(survival::Surv(time, status) ~ sex, data = d, chains = 1,
                iterations = 300, log_time = TRUE)
  written <- utils::read.csv(file.path(dirname(fit$dir), "data.csv"))
  expect_equal(written$status, as.integer(d$status == 2))
  expect_s3_class(fit, "ppmcov")
  expect_error(ppmcov(time ~ sex, data = d, chains = 1, iterations = 300,
                      R = -1),
               "ppmcov-prepare: --R -1: must be a positive, finite number",
               fixed = TRUE)
})
