# What a fit offers: its draws as posterior and coda objects, printing,
# plotting and prediction.

# The scalar columns of trace.txt (K, alpha, eta, the base mean, S, B).
scalar_columns <- function(fit) setdiff(names(fit$trace), c("chain", "iter"))

#' Every scalar's draws as a posterior draws_array (iterations x chains x
#' variables).  Chains cut short are cut to the shortest.
as_draws_array.ppmcov <- function(x, ...) {
  per <- split(x$trace, x$trace$chain)
  len <- min(vapply(per, nrow, 0L))
  if (any(vapply(per, nrow, 0L) != len))
    warning("ppmcov: the chains hold different numbers of draws; each is ",
            "cut to the first ", len, call. = FALSE)
  vars <- scalar_columns(x)
  a <- array(NA_real_, c(len, length(per), length(vars)),
             dimnames = list(NULL, NULL, vars))
  for (c in seq_along(per))
    a[, c, ] <- as.matrix(per[[c]][seq_len(len), vars, drop = FALSE])
  posterior::as_draws_array(a)
}

#' The draws as a coda mcmc.list, one mcmc object per chain, with the
#' iteration numbers of the records.
as.mcmc.list.ppmcov <- function(x, ...) {
  per <- split(x$trace, x$trace$chain)
  coda::mcmc.list(lapply(per, function(t) {
    thin <- if (nrow(t) > 1) t$iter[2] - t$iter[1] else 1
    coda::mcmc(unname(as.matrix(t[scalar_columns(x)])) |>
                 `colnames<-`(scalar_columns(x)),
               start = t$iter[1], thin = thin)
  }))
}

print.ppmcov <- function(x, ...) {
  per <- table(x$trace$chain)
  cat("ppmcov fit of", length(per), "chain(s),", sum(per),
      "recorded draws in all\n")
  if (!is.null(x$formula))
    cat("  model:", deparse(x$formula), "\n")
  cat("  run directory:", x$dir, "\n")
  k <- x$nclass
  mode <- which.max(k$prob)
  cat(sprintf("  number of clusters K: posterior mode %d (P = %.3f), mean %.2f\n",
              k$K[mode], k$prob[mode], sum(k$K * k$prob)))
  if (!is.null(x$estimates$vi))
    cat("  VI point estimate:", length(unique(x$estimates$vi)),
        "cluster(s) of sizes",
        paste(sort(table(x$estimates$vi), decreasing = TRUE),
              collapse = ", "), "\n")
  warn <- grep("WARNING", x$report, value = TRUE)
  if (length(warn))
    cat(strwrap(warn, prefix = "  "), sep = "\n")
  invisible(x)
}

#' The diagnostics table, laid out as posterior::summarise_draws lays it
#' out (mean, median, sd, mad, quantiles, R-hat, bulk and tail ESS).
summary.ppmcov <- function(object, ...) {
  posterior::summarise_draws(as_draws_array(object), ...)
}

#' The posterior of K and the trace of K in each chain.
plot.ppmcov <- function(x, ...) {
  old <- graphics::par(mfrow = c(1, 2))
  on.exit(graphics::par(old))
  graphics::barplot(stats::setNames(x$nclass$prob, x$nclass$K),
                    xlab = "number of clusters K",
                    ylab = "posterior probability",
                    main = "Posterior of K")
  per <- split(x$trace, x$trace$chain)
  len <- min(vapply(per, nrow, 0L))
  ks <- vapply(per, function(t) t$K[seq_len(len)], numeric(len))
  graphics::matplot(per[[1]]$iter[seq_len(len)], ks, type = "s", lty = 1,
                    xlab = "iteration", ylab = "K", main = "Trace of K")
  if (length(per) > 1)
    graphics::legend("topright", legend = paste("chain", names(per)),
                     col = seq_along(per), lty = 1, bty = "n")
  invisible(x)
}

#' Prediction at the covariates of NEWDATA: the posterior predictive
#' density or survival function on a grid over the response (a data frame
#' with the grid, the curve and its pointwise 5% and 95% quantiles, one
#' block per row of NEWDATA), or draws from the posterior predictive (a
#' data frame of draws, one row per draw and row of NEWDATA).  The sampler
#' forms these during the run, so the chains are run again with the same
#' settings and seed and the rows of NEWDATA as prediction points.
predict.ppmcov <- function(object, newdata,
                           type = c("density", "survival", "draws"), ...) {
  type <- match.arg(type)
  fit <- object
  if (!missing(newdata)) {
    if (is.null(fit$call))
      stop("ppmcov: predict() with newdata needs a fit made by ppmcov()",
           call. = FALSE)
    s <- fit$settings
    fit <- do.call(ppmcov, c(list(formula = fit$formula, data = fit$data,
                                  chains = s$chains,
                                  iterations = s$iterations,
                                  similarity = s$similarity,
                                  log_time = s$log_time, seed = s$seed,
                                  jobs = s$jobs, newdata = newdata,
                                  loglik_draws = s$loglik_draws,
                                  bin = s$bin), s$prior))
  }
  if (is.null(fit$predictive))
    stop("ppmcov: the fit holds no prediction; give newdata", call. = FALSE)
  if (type == "draws")
    return(predictive_draws(fit))
  p <- fit$predictive
  curve <- if (type == "density") "density" else "survival"
  keep <- c("x_index", setdiff(names(p), c("x_index", "density",
                                           "density_q05", "density_q95",
                                           "survival", "survival_q05",
                                           "survival_q95")))
  out <- p[keep]
  out[[curve]] <- p[[curve]]
  out$q05 <- p[[paste0(curve, "_q05")]]
  out$q95 <- p[[paste0(curve, "_q95")]]
  out$x_index <- out$x_index + 1
  names(out)[1] <- "row"
  out
}

# The predictive draws of every chain: "pyvec-y.mdp" holds nx lines per
# prediction update (one draw of the responses per covariate vector); the
# last block repeats the one before it and is left out.
predictive_draws <- function(fit) {
  blocks <- lapply(fit$chain_dirs, function(d) {
    f <- file.path(d, "pyvec-y.mdp")
    if (!file.exists(f)) return(NULL)
    y <- as.matrix(utils::read.table(f))
    nx <- nrow(utils::read.table(file.path(d, "pyvec-x.mdp")))
    nb <- nrow(y) %/% nx
    if (nb < 2) return(NULL)
    y <- y[seq_len((nb - 1) * nx), , drop = FALSE]
    data.frame(chain = as.integer(sub("^chain-", "", basename(d))),
               row = rep(seq_len(nx), nb - 1), y)
  })
  out <- do.call(rbind, blocks)
  if (is.null(out))
    stop("ppmcov: no predictive draws were written", call. = FALSE)
  names(out)[-(1:2)] <- if (ncol(out) == 3) "y" else
    paste0("y", seq_len(ncol(out) - 2))
  out
}

#' Every observation's log-likelihood at every recorded draw (draws in
#' rows, chains one after the other; observations in data order), as the
#' sampler wrote it to "loglik-draws.mdp"; the attribute "chain" gives each
#' row's chain.
log_likelihood <- function(fit) {
  parts <- lapply(fit$chain_dirs, function(d) {
    f <- file.path(d, "loglik-draws.mdp")
    if (!file.exists(f))
      stop("ppmcov: ", f, " is missing; fit with loglik_draws = TRUE (or ",
           "give ppmcov-prepare --loglik-draws 1)", call. = FALSE)
    ll <- unname(as.matrix(utils::read.table(f))[, -1, drop = FALSE])
    # A chain of ppmcov-chains has the data in its own order: column j is
    # the observation on line j of order.txt.
    o <- file.path(d, "order.txt")
    if (file.exists(o)) {
      ordered <- ll
      ordered[, scan(o, quiet = TRUE)] <- ll
      ll <- ordered
    }
    ll
  })
  structure(do.call(rbind, parts),
            chain = rep(seq_along(parts), vapply(parts, nrow, 0L)))
}

#' PSIS-LOO through the loo package, with the relative efficiency of each
#' chain's draws.
loo.ppmcov <- function(x, ...) {
  ll <- log_likelihood(x)
  chain <- attr(ll, "chain")
  attr(ll, "chain") <- NULL
  loo::loo(ll, r_eff = loo::relative_eff(exp(ll), chain_id = chain), ...)
}

#' WAIC through the loo package.
waic.ppmcov <- function(x, ...) {
  ll <- log_likelihood(x)
  attr(ll, "chain") <- NULL
  loo::waic(ll, ...)
}

#' The log pseudo-marginal likelihood (the sum of the log conditional
#' predictive ordinates) of the pooled chains, with its standard error, as
#' ppmcov-summary computed it from the running summaries.
lpml <- function(fit) {
  f <- file.path(fit$summary_dir, "model_comparison.txt")
  if (!file.exists(f))
    stop("ppmcov: the summary holds no model comparison; fit with the ",
         "log-likelihood on (ppmcov-prepare --loglik 1)", call. = FALSE)
  t <- read_summary_table(f, stringsAsFactors = FALSE)
  row <- t[t$source == "pooled" & t$criterion == "lpml", ]
  c(estimate = row$estimate, se = row$se)
}
