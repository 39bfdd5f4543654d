/*
 * Fixes the order in which every extension operator is submitted to the registrar, independent of
 * which families exist or how they list their records. kOrder holds every name in submission
 * order, and kFamilies lists the family functions; operator_families filters out null entries
 * once. register_extension_operators runs once per process. It maps each family record to its
 * name's position, faults on strays and duplicates, and submits the records in ascending position.
 */
#include "ext/registration_order.h"

#include <array>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/fault.h"

namespace lirn {

namespace {

constexpr std::string_view kOrder[] = {
    "TSVwap", "CSFillNa", "CSTanh", "TSZScore", "TSPctSigmoid", "TSRankSub", "TSXyRsquare", "TSUltimateSmooth",
    "TSRankDiv", "TSAutoCorr", "TSLogRet", "CSInv", "TSRollingGap", "TSGaussianSmooth", "CSSin", "CSCos", "TSSnr",
    "TSMar", "TSBias", "TSQuantileDiff", "CSExp", "CSExtFeature", "CSTan", "CSClip", "TSIv", "TSNormSingleSma",
    "TSNormTrima", "TSNormKama", "TSNormTanh", "TSNormTripleSma", "TSNormEma", "TSNormMid", "TSNormBollReverse",
    "TSNormT3", "TSNormLinearR2", "TSNormSingleWma", "TSNormMms", "TSNormBoll", "TSNormTema", "TSNormRank",
    "TSNormSingleEma", "TSNormDoubleSma", "TSNormRsiReverse", "TSNormMama", "TSNormWma", "TSNormLinearSlope",
    "TSNormDema", "TSNormSma", "EVLongCross", "EVCross", "EVTurningPoint", "EVQuantileBreak", "EVLast",
    "EVChangeRate", "EVVolFilter", "EVValueWhen", "EVBetween", "EVFilter", "EVCrossMA", "EVEvery", "EVTrend",
    "EVExist", "EVCrossPair", "TSCovariance", "TSFilter", "CSMaxN", "TSPercentile", "CSLog1P", "TSQuantile",
    "TSMad", "TSRegResi", "CSPow", "TSSkew", "TSKurt", "CSMinN", "TSMax", "TSProd", "TSCount", "TSVar", "TSCorr",
    "TSSequence", "TSLowDay", "TSSum", "TSSumIf", "CSFloor", "TSMedian", "TSPctChange", "TSHighDay", "TSRegBeta",
    "TSStd", "TSMean", "TSArgMax", "TSArgMin", "TSRank", "TSDecayLinear", "TSMin", "CSSqrt", "TSPpo", "TSTema",
    "TSTrima", "TSRocR", "TSMidPoint", "TSMinusDm", "TSAd", "TSStdDev", "TSRoc", "TSBop", "TSRocP", "TSApo",
    "TSLinRegInt", "TSObv", "TSBbLow", "TSStochK", "TSMom", "TSTaVar", "TSAdx", "TSPlusDm", "TSMinusDi",
    "TSAroonUp", "TSMacdHist", "TSSarExt", "TSTsf", "TSBbMid", "TSBbUp", "TSBeta", "TSMacdSig", "TSLinReg",
    "TSMidPrice", "TSAroonOsc", "TSMacd", "TSMfi", "TSKama", "TSSar", "TSAroonDown", "TSMama", "TSFama", "TSPlusDi",
    "TSLinRegSlope", "TSCorrel", "TSDema", "TSRsi", "TSStochD", "TSAtr", "TSAdOsc", "TSTrange", "TSCci", "TSTrix",
    "TSTaWma", "TSDx", "TSLinRegAngle", "TSCmo", "TSMode", "TSDoubleSma", "TSKdjJ", "TSDeriv2", "TSRollingArgMax",
};

// One line per family; a family not yet built is null. Lines stay apart so that families land
// independently.
constexpr FamilyRecords kFamilies[] = {
    &foundation_registrations,

    &ts_norm_registrations,

    &event_registrations,

    &compat_registrations,

    &talib_multi_registrations,

    &talib_overlap_registrations,

    &talib_momentum_registrations,

    &talib_dm_registrations,

    &talib_oscillator_registrations,

    &talib_volume_registrations,

    &talib_statistic_registrations,

    &technical_registrations,
};

// Null entries are dropped so callers walk only families whose functions exist.
std::vector<FamilyRecords> present_families() {
  std::vector<FamilyRecords> out;
  for (FamilyRecords f : kFamilies) {
    if (f != nullptr) out.push_back(f);
  }
  return out;
}

}  // namespace

std::span<const std::string_view> registration_order() { return kOrder; }

std::span<const FamilyRecords> operator_families() {
  // Built on first call and kept; later calls return the same span.
  static const std::vector<FamilyRecords> families = present_families();
  return families;
}

void register_extension_operators() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::unordered_map<std::string_view, std::size_t> position;
    // Name to index, for example CSExtFeature to 21, so each record's slot is one look-up.
    for (std::size_t i = 0; i < std::size(kOrder); ++i) position.emplace(kOrder[i], i);

    // One slot per name, null until a record claims it; a name whose family is absent keeps a null
    // slot and is skipped below.
    std::array<const OperatorRegistration*, std::size(kOrder)> by_position{};
    for (FamilyRecords family : operator_families()) {
      for (const OperatorRegistration& record : family()) {
        auto it = position.find(record.name);
        if (it == position.end()) fault("registered operator " + std::string(record.name) + " has no place in the order");
        // A second record with a name already placed is an internal fault rather than a silent
        // override.
        if (by_position[it->second] != nullptr) fault("operator " + std::string(record.name) + " is registered twice");
        by_position[it->second] = &record;
      }
    }

    // Static, so every node handed to submit_registration lives for the rest of the process; there
    // is one node per name whether or not it is filled.
    static std::array<RegistrationNode, std::size(kOrder)> nodes;
    // Submitting in slot order makes the pushed order follow kOrder exactly, whatever order the
    // families and their arrays list the records in.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (by_position[i] == nullptr) continue;
      nodes[i].registration = by_position[i];
      submit_registration(nodes[i]);
    }
  });
}

}  // namespace lirn
