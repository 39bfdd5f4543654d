// The rolling-window kernel library: every kernel over spans of doubles, one family per header.
#pragma once
#include "kernels/rolling_corr_cov.h"
#include "kernels/rolling_ema.h"
#include "kernels/rolling_extreme.h"
#include "kernels/rolling_mad.h"
#include "kernels/rolling_moments.h"
#include "kernels/rolling_rank_quantile.h"
#include "kernels/rolling_regression.h"
#include "kernels/rolling_sum_mean.h"
#include "kernels/rolling_var_std.h"
#include "kernels/rolling_wma.h"
