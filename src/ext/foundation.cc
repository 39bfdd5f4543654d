// The foundation family's registration records: element-wise transforms, field access, window statistics,
// returns, ranks and smoothers.
#include "ext/foundation_elementwise.h"
#include "ext/foundation_returns.h"
#include "ext/foundation_window.h"
#include "ext/registration_order.h"

namespace lirn {

namespace {

// One record per foundation operator, each pairing the catalogue name with its evaluating function
// and help text. CSExtFeature alone is built from a factory, since its string literal has to be
// kept in the operator it creates. The order of this array does not decide catalogue order:
// register_extension_operators places each record at its name's index in kOrder and faults if a
// name is absent there or given by two records, so a new operator here also needs its name in
// kOrder.
constexpr OperatorRegistration kFoundation[] = {
    stateless<ts_vwap>("TSVwap", "ts", "volume", "TSVwap($price, $vol, window): VWAP 成交量加权平均价"),
    stateless<cs_fill_na>("CSFillNa", "cs", "fill", "CSFillNa($x, fill_value): 将 NaN 替换为指定值"),
    stateless<cs_tanh>("CSTanh", "cs", "cross_section", "CSTanh($x): tanh(x), 输出∈(-1,1) 天然归一化"),
    stateless<ts_zscore>("TSZScore", "ts", "volatility", "TSZScore($x, window): 时序 Z-score (x-mean)/std"),
    stateless<ts_pct_sigmoid>("TSPctSigmoid", "ts", "momentum", "TSPctSigmoid($x, a, b): 百分比变化经 sigmoid 压缩"),
    stateless<ts_rank_sub>("TSRankSub", "ts", "statistic", "TSRankSub($x, $y, window): 排名居中到 (-0.5, 0.5)"),
    stateless<ts_xy_rsquare>("TSXyRsquare", "ts", "statistic", "TSXyRsquare($x, $y, window): 双变量 R²"),
    stateless<ts_ultimate_smooth>("TSUltimateSmooth", "ts", "overlap", "TSUltimateSmooth($x, fast, slow): 终极平滑器"),
    stateless<ts_rank_div>("TSRankDiv", "ts", "statistic", "TSRankDiv($x, $y, window): 值除以排名"),
    stateless<ts_auto_corr>("TSAutoCorr", "ts", "statistic", "TSAutoCorr($x, window): 自相关系数 corr(x[t],x[t-1])"),
    stateless<ts_log_ret>("TSLogRet", "ts", "momentum", "TSLogRet($x): 对数收益率 ln(x[i]/x[i-1])"),
    stateless<cs_inv>("CSInv", "cs", "cross_section", "CSInv($x): 倒数 1/x"),
    stateless<ts_rolling_gap>("TSRollingGap", "ts", "volatility", "TSRollingGap($x, window): 滚动缺口"),
    stateless<ts_gaussian_smooth>("TSGaussianSmooth", "ts", "overlap",
                                  "TSGaussianSmooth($x, n): 因果高斯核加权移动平均（σ=n/6）"),
    stateless<cs_sin>("CSSin", "cs", "cross_section", "CSSin($x): sin(x)"),
    stateless<cs_cos>("CSCos", "cs", "cross_section", "CSCos($x): cos(x)"),
    stateless<ts_snr>("TSSnr", "ts", "volatility", "TSSnr($x, window): 信噪比 mean/std"),
    stateless<ts_mar>("TSMar", "ts", "momentum", "TSMar($x, window): 市场调整收益"),
    stateless<ts_bias>("TSBias", "ts", "momentum", "TSBias($x, window): 偏离度 (x-mean)/mean"),
    stateless<ts_quantile_diff>("TSQuantileDiff", "ts", "statistic", "TSQuantileDiff($x, window, q): 分位数与当前值之差"),
    stateless<cs_exp>("CSExp", "cs", "cross_section", "CSExp($x): e^x"),
    OperatorRegistration{"CSExtFeature", &CSExtFeature::create, "cs", "cross_section",
                         "CSExtFeature('field'): 引用扩展字段"},
    stateless<cs_tan>("CSTan", "cs", "cross_section", "CSTan($x): tan(x)"),
    stateless<cs_clip>("CSClip", "cs", "cross_section", "CSClip($x, lower, upper): 截断到 [lower, upper] 区间"),
    stateless<ts_iv>("TSIv", "ts", "volatility", "TSIv($logret, window): 已实现波动率(年化)"),
};

}  // namespace

// The array has static storage, so the returned span stays valid for the whole process;
// registration reads it through the kFamilies table, where this function is listed first.
std::span<const OperatorRegistration> foundation_registrations() { return kFoundation; }

}  // namespace lirn
