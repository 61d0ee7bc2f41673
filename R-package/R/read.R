# Reading a run of ppmcov-chains: the chain directories DIR/chain-1 ..
# DIR/chain-N and the tables that ppmcov-summary wrote into
# DIR/chain-1/summary.  Everything is read from the files; nothing is
# recomputed here.

# A table of the summary: '#' comment lines, a header row, then rows.
read_summary_table <- function(path, ...) {
  utils::read.table(path, header = TRUE, comment.char = "#",
                    check.names = FALSE, ...)
}

# The comment lines of a summary table.
comments_of <- function(path) {
  lines <- readLines(path, warn = FALSE)
  sub("^# ?", "", lines[startsWith(lines, "#")])
}

#' Reads the results of `ppmcov-chains DIR` (or of ppmcov()) as a fit.
ppmcov_read <- function(dir) {
  dir <- normalizePath(dir, mustWork = TRUE)
  chains <- sort_chains(list.files(dir, pattern = "^chain-[0-9]+$",
                                   full.names = TRUE))
  if (!length(chains))
    stop("ppmcov: no chain directories (chain-1, ...) in ", dir,
         call. = FALSE)
  summary <- file.path(chains[1], "summary")
  if (!file.exists(file.path(summary, "trace.txt")))
    stop("ppmcov: no summary in ", summary, "; run ppmcov-summary ",
         paste(chains, collapse = " "), call. = FALSE)
  path <- function(f) file.path(summary, f)
  fit <- list(dir = dir, chain_dirs = chains, summary_dir = summary,
              trace = read_summary_table(path("trace.txt")),
              nclass = read_summary_table(path("nclass.txt")),
              diagnostics = read_summary_table(path("diagnostics.txt"),
                                               stringsAsFactors = FALSE),
              report = readLines(path("report.txt"), warn = FALSE))
  for (what in c("ls", "vi")) {
    f <- path(if (what == "ls") "partition.txt" else "partition_vi.txt")
    if (file.exists(f))
      fit$estimates[[what]] <- read_summary_table(f)$cluster
  }
  if (file.exists(path("predictive.txt")))
    fit$predictive <- read_summary_table(path("predictive.txt"))
  structure(fit, class = "ppmcov")
}

sort_chains <- function(paths) {
  paths[order(as.integer(sub("^chain-", "", basename(paths))))]
}

#' The sampled partitions: one row per recorded iteration (chains one after
#' the other), one cluster label per observation in data order; the
#' attribute "chain" gives each row's chain.
partitions <- function(fit) {
  f <- file.path(fit$summary_dir, "partitions.txt")
  labels <- as.matrix(read_summary_table(f))
  dimnames(labels) <- NULL
  rows <- regmatches(comments_of(f),
                     regexec("^chain ([0-9]+): .*rows ([0-9]+)\\.\\.([0-9]+)",
                             comments_of(f)))
  chain <- integer(nrow(labels))
  for (m in rows[lengths(rows) == 4]) {
    chain[as.integer(m[3]):as.integer(m[4])] <- as.integer(m[2])
  }
  structure(labels, chain = chain)
}

#' The posterior similarity matrix: the share of sampled partitions in
#' which observations i and j are in one cluster.
psm <- function(fit) {
  labels <- partitions(fit)
  n <- ncol(labels)
  together <- matrix(0, n, n)
  for (r in seq_len(nrow(labels))) {
    l <- labels[r, ]
    together <- together + outer(l, l, "==")
  }
  together / nrow(labels)
}

#' The point estimate of the partition: "VI" (the sampled partition with
#' the smallest posterior expected variation of information, the one the
#' report describes) or "LS" (least squares, Dahl 2006).
point_estimate <- function(fit, type = c("VI", "LS")) {
  type <- match.arg(type)
  est <- fit$estimates[[tolower(type)]]
  if (is.null(est))
    stop("ppmcov: the summary holds no ", type, " estimate", call. = FALSE)
  est
}
