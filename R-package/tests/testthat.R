library(testthat)
library(ppmcov)
test_check("ppmcov")
