# The translation of a formula and a data frame into what ppmcov-prepare
# reads; no command runs here.

frame <- data.frame(y = c(1.5, 2, 3.25, 4), y2 = c(2, 1, 0, 5),
                    age = c(60, 71, 55, 80),
                    sex = factor(c("m", "f", "f", "m")),
                    arm = c("A", "B", "A", "B"),
                    smoker = c(TRUE, FALSE, TRUE, TRUE),
                    visits = c(0L, 3L, 1L, 2L), time = c(5, 8, 2, 9),
                    status = c(1, 0, 1, 1))
roles <- function(f, d = frame) ppmcov:::formula_roles(f, d)

test_that("each kind of term takes its role", {
  r <- roles(y ~ age + sex + arm + smoker + count(visits))
  expect_equal(r[c("response", "continuous", "categorical", "count")],
               list(response = "y", continuous = "age",
                    categorical = c("sex", "arm", "smoker"),
                    count = "visits"))
  expect_equal(roles(cbind(y, y2) ~ age)$response, c("y", "y2"))
  for (f in list(Surv(time, status) ~ sex,
                 survival::Surv(time, status) ~ sex)) {
    r <- roles(f)
    expect_equal(c(r$time, r$event, r$categorical), c("time", "status", "sex"))
    expect_length(r$response, 0)
  }
  expect_equal(roles(y ~ .)$continuous,
               c("y2", "age", "visits", "time", "status"))
  opts <- ppmcov:::prepare_options(roles(y ~ age + count(visits)), 300,
                                   "model", FALSE,
                                   list(`alpha-init` = 2, `S-init` = 0.25))
  expect_equal(opts, c("--response", "y", "--continuous", "age", "--count",
                       "visits", "--iterations", "300", "--similarity",
                       "model", "--alpha-init", "2", "--S-init", "0.25"))
})

test_that("what has no meaning here is refused, naming it", {
  for (case in list(
    list(y ~ age:sex, "interactions such as 'age:sex' have no meaning"),
    list(log(y) ~ age, "the response must be a column of the data, found "),
    list(y ~ log(age), "each covariate must be a column of the data, found "),
    list(y ~ height, "no column 'height' in the data"),
    list(cbind(y, 2 * y2) ~ age, "each response in cbind() must be a column"),
    list(~ age, "give a formula with a response")))
    expect_error(roles(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("survival status is coded as Surv() reads it", {
  codes <- function(s) ppmcov:::event_codes(s, "status")
  expect_equal(codes(c(1, 0, 1)), c(1L, 0L, 1L))
  expect_equal(codes(c(2, 1, 2)), c(1L, 0L, 1L))
  expect_equal(codes(c(TRUE, FALSE)), c(1L, 0L))
  expect_error(codes(c(0, 1, 2)), "must be 0/1, 1/2 (2 = event) or TRUE/FALSE, found 0, 1, 2",
               fixed = TRUE)
  d <- frame
  d$status <- c(2, 1, 2, 2)
  t <- ppmcov:::model_table(d, roles(Surv(time, status) ~ sex, d))
  expect_equal(t$status, c(1L, 0L, 1L, 1L))
  expect_equal(t$sex, c("m", "f", "f", "m"))
})

test_that("a missing value is refused with its row", {
  d <- frame
  d$age[c(2, 4)] <- NA
  expect_error(ppmcov:::model_table(d, roles(y ~ age + sex, d)),
               "row 2 of the data has a missing value in 'age' (and 1 more rows)",
               fixed = TRUE)
})
