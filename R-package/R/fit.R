# Fitting: the formula and the data frame become a table and the options of
# ppmcov-prepare; ppmcov-chains runs the chains and the summary; the fit
# reads what they wrote.  The defaults and the checks live in the commands,
# once: this package only translates.

#' Marks a count covariate in a ppmcov formula: y ~ x + count(visits).
count <- function(x) x

#' The directory of the ppmcov commands: the option ppmcov.bin, else the
#' environment variable PPMCOV_BIN, else where ppmcov-prepare is on PATH.
ppmcov_commands <- function(bin = getOption("ppmcov.bin",
                                            Sys.getenv("PPMCOV_BIN", ""))) {
  if (!nzchar(bin)) {
    found <- Sys.which("ppmcov-prepare")
    if (!nzchar(found))
      stop("ppmcov: cannot find the ppmcov commands; install ppmcov ",
           "(cmake --install) and put its bin directory on PATH, or set ",
           "options(ppmcov.bin = DIR)", call. = FALSE)
    bin <- dirname(found)
  }
  for (cmd in c("ppmcov-prepare", "ppmcov-chains"))
    if (!file.exists(file.path(bin, cmd)))
      stop("ppmcov: ", file.path(bin, cmd), " does not exist", call. = FALSE)
  normalizePath(bin)
}

# A command of ppmcov with its arguments; its standard output, or an R
# error holding the command's own message.
run_command <- function(bin, command, args) {
  out <- tempfile()
  err <- tempfile()
  on.exit(unlink(c(out, err)))
  status <- system2(file.path(bin, command), shQuote(args), stdout = out,
                    stderr = err)
  said <- c(if (file.exists(err)) readLines(err, warn = FALSE))
  if (!identical(as.integer(status), 0L)) {
    said <- said[nzchar(said)]
    stop(if (length(said)) paste(said, collapse = "\n")
         else sprintf("%s ended with exit status %s", command, status),
         call. = FALSE)
  }
  c(if (file.exists(out)) readLines(out, warn = FALSE))
}

# Whether EXPR calls FUN, also as pkg::FUN.
calls <- function(expr, fun) {
  if (!is.call(expr)) return(FALSE)
  f <- expr[[1]]
  identical(f, as.name(fun)) ||
    (is.call(f) && identical(f[[1]], as.name("::")) &&
     identical(f[[3]], as.name(fun)))
}

# The variable named by a formula term, which must be a plain column.
column_of <- function(expr, data, what) {
  if (!is.name(expr))
    stop(sprintf("ppmcov: %s must be a column of the data, found '%s'",
                 what, deparse(expr)), call. = FALSE)
  name <- as.character(expr)
  if (!name %in% names(data))
    stop(sprintf("ppmcov: no column '%s' in the data", name), call. = FALSE)
  name
}

# Survival status as 1 (event) / 0 (censored): 0/1, R's 1/2 (2 = event)
# and TRUE/FALSE, as survival::Surv reads them.
event_codes <- function(status, name) {
  if (is.logical(status))
    return(as.integer(status))
  v <- unique(status[!is.na(status)])
  if (is.numeric(status) && all(v %in% c(0, 1)))
    return(as.integer(status))
  if (is.numeric(status) && all(v %in% c(1, 2)))
    return(as.integer(status == 2))
  stop(sprintf(paste0("ppmcov: the status '%s' of Surv() must be 0/1, ",
                      "1/2 (2 = event) or TRUE/FALSE, found %s"), name,
               paste(utils::head(sort(v), 5), collapse = ", ")),
       call. = FALSE)
}

# The roles of the formula's variables: list(response, time, event,
# continuous, categorical, count), each a vector of column names.
formula_roles <- function(formula, data) {
  if (!inherits(formula, "formula") || length(formula) != 3)
    stop("ppmcov: give a formula with a response, such as y ~ x + f",
         call. = FALSE)
  roles <- list(response = character(), time = NULL, event = NULL,
                continuous = character(), categorical = character(),
                count = character())
  lhs <- formula[[2]]
  if (calls(lhs, "Surv")) {
    if (length(lhs) != 3)
      stop("ppmcov: Surv() takes a time and a status, Surv(time, status)",
           call. = FALSE)
    roles$time <- column_of(lhs[[2]], data, "the time of Surv()")
    roles$event <- column_of(lhs[[3]], data, "the status of Surv()")
  } else if (calls(lhs, "cbind")) {
    roles$response <- vapply(as.list(lhs)[-1], column_of, "", data = data,
                             what = "each response in cbind()")
  } else {
    roles$response <- column_of(lhs, data, "the response")
  }
  rhs <- stats::terms(formula, specials = "count", data = data)
  labels <- attr(rhs, "term.labels")
  if (any(grepl(":", labels, fixed = TRUE)))
    stop("ppmcov: the covariates enter the partition's prior one by one; ",
         "interactions such as '", grep(":", labels, value = TRUE)[1],
         "' have no meaning here", call. = FALSE)
  for (label in labels) {
    expr <- str2lang(label)
    if (calls(expr, "count")) {
      roles$count <- c(roles$count, column_of(expr[[2]], data,
                                              "the argument of count()"))
      next
    }
    name <- column_of(expr, data, "each covariate")
    x <- data[[name]]
    if (is.factor(x) || is.character(x) || is.logical(x))
      roles$categorical <- c(roles$categorical, name)
    else if (is.numeric(x))
      roles$continuous <- c(roles$continuous, name)
    else
      stop(sprintf("ppmcov: column '%s' is neither numeric nor a factor",
                   name), call. = FALSE)
  }
  roles
}

# The table ppmcov-prepare reads: the used columns, complete rows only
# (a missing value is an error naming its row), levels as text, the status
# as 0/1.
model_table <- function(data, roles) {
  used <- unique(unlist(roles, use.names = FALSE))
  table <- as.data.frame(data)[used]
  for (name in used) {
    bad <- which(is.na(table[[name]]))
    if (length(bad))
      stop(sprintf(paste0("ppmcov: row %d of the data has a missing value ",
                          "in '%s'%s; ppmcov needs complete rows (drop ",
                          "them first, e.g. with na.omit)"),
                   bad[1], name,
                   if (length(bad) > 1)
                     sprintf(" (and %d more rows)", length(bad) - 1) else ""),
           call. = FALSE)
  }
  if (!is.null(roles$event))
    table[[roles$event]] <- event_codes(table[[roles$event]], roles$event)
  for (name in roles$categorical)
    table[[name]] <- as.character(table[[name]])
  table
}

# The options of ppmcov-prepare for ROLES and the prior SETTINGS (named
# like the labels of init.mdp).
prepare_options <- function(roles, iterations, similarity, log_time,
                            settings) {
  listed <- function(option, names)
    if (length(names)) c(option, paste(names, collapse = ","))
  values <- vapply(settings, function(v) paste(format(v, digits = 17,
                                                      scientific = FALSE,
                                                      trim = TRUE),
                                               collapse = ","), "")
  c(listed("--response", roles$response), listed("--time", roles$time),
    listed("--event", roles$event), if (log_time) "--log-time",
    listed("--continuous", roles$continuous),
    listed("--categorical", roles$categorical),
    listed("--count", roles$count),
    "--iterations", format(iterations, scientific = FALSE),
    "--similarity", similarity,
    unlist(Map(function(label, value) c(paste0("--", label), value),
               names(settings), values), use.names = FALSE))
}

#' Fits the model: `ppmcov(Surv(time, status) ~ age + sex, data = lung)`.
#'
#' The response is a column, cbind() of columns (several responses) or
#' Surv(time, status) (a right-censored survival time; status 0/1, 1/2 or
#' logical).  Factors, characters and logicals are categorical covariates,
#' numeric columns continuous ones, count(x) a count covariate.  Further
#' named arguments replace prior settings by their label in init.mdp, e.g.
#' `alpha-init` = 2 or S_prior = 0.
ppmcov <- function(formula, data, chains = 4, iterations = 5000,
                   similarity = c("model", "distance"), log_time = FALSE,
                   seed = 1, jobs = NULL, newdata = NULL,
                   loglik_draws = NA, dir = tempfile("ppmcov-"),
                   bin = ppmcov_commands(), ...) {
  similarity <- match.arg(similarity)
  settings <- list(...)
  if (length(settings) && (is.null(names(settings)) ||
                           any(!nzchar(names(settings)))))
    stop("ppmcov: every setting after the data must be named by its label ",
         "in init.mdp", call. = FALSE)
  roles <- formula_roles(formula, data)
  table <- model_table(data, roles)
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  dir <- normalizePath(dir)
  csv <- file.path(dir, "data.csv")
  utils::write.csv(table, csv, row.names = FALSE)
  run <- file.path(dir, "run")
  # LPML and WAIC need only the running summaries; PSIS-LOO needs every
  # draw, kept by default while the matrix stays small (a record is kept
  # about every sixth iteration, some 20 bytes per value).
  if (is.na(loglik_draws))
    loglik_draws <- nrow(table) * chains * iterations / 6 <= 5e6
  args <- c(csv, "-o", run, prepare_options(roles, iterations, similarity,
                                            log_time, settings),
            "--loglik", "1", if (loglik_draws) c("--loglik-draws", "1"))
  if (!is.null(newdata)) {
    at <- file.path(dir, "predict-at.csv")
    utils::write.csv(prediction_table(newdata, roles), at, row.names = FALSE)
    args <- c(args, "--predict-at", at)
  }
  run_command(bin, "ppmcov-prepare", args)
  run_command(bin, "ppmcov-chains",
              c(run, "--chains", chains, "--seed", seed, "--no-plots",
                if (!is.null(jobs)) c("-j", jobs)))
  fit <- ppmcov_read(run)
  fit$call <- match.call()
  fit$formula <- formula
  fit$roles <- roles
  fit$settings <- list(chains = chains, iterations = iterations,
                       similarity = similarity, log_time = log_time,
                       seed = seed, jobs = jobs, bin = bin,
                       loglik_draws = loglik_draws, prior = settings)
  fit$data <- data
  fit
}

# The covariates of NEWDATA as ppmcov-prepare's --predict-at reads them.
prediction_table <- function(newdata, roles) {
  covariates <- c(roles$continuous, roles$categorical, roles$count)
  missing <- setdiff(covariates, names(newdata))
  if (length(missing))
    stop("ppmcov: newdata lacks the covariate(s) ",
         paste(missing, collapse = ", "), call. = FALSE)
  model_table(newdata, list(continuous = roles$continuous,
                            categorical = roles$categorical,
                            count = roles$count))
}
