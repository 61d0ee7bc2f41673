\name{ppmcov}
\alias{ppmcov}
\alias{ppmcov_read}
\alias{ppmcov_commands}
\alias{count}
\alias{partitions}
\alias{psm}
\alias{point_estimate}
\title{Product partition model with covariates}
\description{
Fits the model by running the installed ppmcov commands
(\code{ppmcov-prepare}, \code{ppmcov-chains} and the sampler) on the data,
and reads their results.
}
\usage{
ppmcov(formula, data, chains = 4, iterations = 5000,
       similarity = c("model", "distance"), log_time = FALSE, seed = 1,
       jobs = NULL, newdata = NULL, dir = tempfile("ppmcov-"),
       bin = ppmcov_commands(), ...)
ppmcov_read(dir)
ppmcov_commands(bin = getOption("ppmcov.bin", Sys.getenv("PPMCOV_BIN", "")))
count(x)
partitions(fit)
psm(fit)
point_estimate(fit, type = c("VI", "LS"))
}
\arguments{
\item{formula}{\code{y ~ ...}, \code{cbind(y1, y2) ~ ...} or
  \code{Surv(time, status) ~ ...}; on the right factors, characters and
  logicals are categorical covariates, numeric columns continuous ones,
  \code{count(x)} a count covariate.}
\item{data, newdata}{data frames; \code{newdata} holds covariate values at
  which to predict.}
\item{chains, iterations, seed, jobs}{passed to \code{ppmcov-chains} and
  \code{ppmcov-prepare}.}
\item{similarity}{\code{"model"} or \code{"distance"}.}
\item{log_time}{model the logarithm of a survival time.}
\item{dir}{where the run is kept.}
\item{bin}{the directory of the ppmcov commands.}
\item{...}{prior settings named by their labels in \file{init.mdp}.}
\item{fit}{a fit of \code{ppmcov()} or \code{ppmcov_read()}.}
\item{type}{the point estimate: variation of information or least squares.}
\item{x}{a column of the data.}
}
\value{
A fit of class \code{"ppmcov"} with methods \code{print}, \code{summary},
\code{plot}, \code{predict}, \code{as_draws_array} and
\code{as.mcmc.list}.
}
\examples{
\dontrun{
library(survival)
fit <- ppmcov(Surv(time, status) ~ age + sex + ph.ecog,
              data = na.omit(lung[c("time", "status", "age", "sex", "ph.ecog")]))
summary(fit)
}
}
