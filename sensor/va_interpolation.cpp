// Codes of virtual f-numbers, interpolated between calibration points. The
// arithmetic follows the calibration tooling step by step: the position in
// double precision, the sensitivity in single precision with every step
// rounded (this file is built without floating-point contraction).
#include <cmath>
#include <cstddef>

#include "sensor/common_log_unit.h"
#include "sensor/sensor_specification.h"
#include "sensor/va_search.h"

R274_COMMON_SPEC_LOG_UNIT()

namespace HalCamera {

namespace VaSearch {

bool Monotone(const float *a, uint32_t n)
{
    if (a == nullptr) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    // Every neighbouring pair must compare in order; a NaN fails its pair
    // (and the last entry is compared with itself). The pairs are taken in
    // fixed blocks without an early exit so that the compiler compares a
    // whole vector of them at once: this runs on every registration.
    constexpr size_t kBlock = 64;
    const size_t count = n;
    unsigned bad = a[count - 1] == a[count - 1] ? 0u : 1u;
    size_t k = 0;
    for (; k + kBlock < count; k += kBlock) {
        const float *lo = a + k;
        const float *hi = a + k + 1;
        unsigned blockBad = 0;
        for (size_t j = 0; j < kBlock; ++j) {
            blockBad |= lo[j] <= hi[j] ? 0u : 1u;
        }
        bad |= blockBad;
    }
    for (; k + 1 < count; ++k) {
        bad |= a[k] <= a[k + 1] ? 0u : 1u;
    }
    return bad == 0;
}

uint32_t FirstAtLeast(const float *a, uint32_t from, uint32_t to, float x, bool monotone)
{
    if (from >= to) {
        return to;
    }
    if (!monotone) {
        for (uint32_t k = from; k < to; ++k) {
            if (a[k] >= x) {
                return k;
            }
        }
        return to;
    }
    // On a non-decreasing table "a[k] >= x" turns true at most once (never
    // for a NaN x), so the first true position can be bisected. The answer
    // stays within [base, base + len]; the halving step has no branch.
    const float *base = a + from;
    uint32_t len = to - from;
    while (len > 1) {
        const uint32_t half = len / 2;
        base = base[half - 1] >= x ? base : base + half;
        len -= half;
    }
    return static_cast<uint32_t>(base - a) + (base[0] >= x ? 0u : 1u);
}

} // namespace VaSearch

namespace {

// The running code truncated toward zero, kept in 16 bits.
uint16_t CodeToU16(float code)
{
    if (!(code >= -2147483648.0f && code < 2147483648.0f)) {
        return 0; // no integer to truncate to
    }
    return static_cast<uint16_t>(static_cast<int32_t>(code));
}

} // namespace

int32_t SensorSpecification::SetVaCalculateData(const float *codeCurve, uint32_t codeCount,
                                                const float *sensitivityRatio, uint32_t ratioCount, uint8_t param)
{
    // An empty table has no position to answer with.
    if (codeCurve == nullptr || sensitivityRatio == nullptr || codeCount != ratioCount || codeCount == 0) {
        HAL_LOGE("T:%{public}u SetVaCalculateData<181>: %{public}s param invalid\n", "SetVaCalculateData");
        return -1;
    }
    // Registered tables are read-only while registered, so registering the
    // very same arrays again (the module does so on every read-back) keeps
    // the verdict on their order; other arrays are examined.
    const bool sameTables =
        codeCurve == m_vaCodeCurve && sensitivityRatio == m_vaSensitivityRatio && codeCount == m_vaDataCount;
    if (!sameTables) {
        m_vaTablesMonotone =
            VaSearch::Monotone(codeCurve, codeCount) && VaSearch::Monotone(sensitivityRatio, ratioCount);
    }
    m_vaCodeCurve = codeCurve;
    m_vaSensitivityRatio = sensitivityRatio;
    m_vaDataCount = codeCount;
    m_vaDataParam = param;
    return 0;
}

int32_t SensorSpecification::VaCodeInterpolate(const _CalibVAInfo *calib, _VirtualVaInfo *info, uint8_t count)
{
    if (calib == nullptr || info == nullptr) {
        HAL_LOGE("T:%{public}u VaCodeInterpolate<308>: %{public}s param invalid\n", "VaCodeInterpolate");
        return -1;
    }
    // Both live for the whole call: an f-number outside every bracket reuses
    // the previous one, and an empty position range keeps the previous code.
    float code = 0.0f;
    uint8_t lower = 0;
    uint8_t upper = 0;
    for (uint8_t i = 0; i < count; ++i) {
        const float f = info->vaEntry[i].fNumber;
        if (calib->vaCalibCount >= 2) {
            for (int32_t j = 0; j < calib->vaCalibCount - 1; ++j) {
                const float fj = calib->vaCalib[j].fNumber;
                if (static_cast<double>(std::fabs(f - fj)) < 1e-6) {
                    lower = static_cast<uint8_t>(j);
                    upper = static_cast<uint8_t>(j);
                    break;
                }
                if (f > fj && f < calib->vaCalib[j + 1].fNumber) {
                    lower = static_cast<uint8_t>(j);
                    upper = static_cast<uint8_t>(j + 1);
                    break;
                }
            }
        }
        (void)CalcVaCodeInterpolate(calib, f, lower, upper, code);
        info->vaEntry[i].code = CodeToU16(code);
    }
    return 0;
}

int32_t SensorSpecification::CalcVaCodeInterpolate(const _CalibVAInfo *calib, float fNumber, uint8_t lower,
                                                   uint8_t upper, float &code)
{
    const _CalibVAPoint &lo = calib->vaCalib[lower];
    const _CalibVAPoint &up = calib->vaCalib[upper];
    // Linear in the square of the f-number.
    const double f2 = static_cast<double>(fNumber) * static_cast<double>(fNumber);
    const double lo2 = static_cast<double>(lo.fNumber) * static_cast<double>(lo.fNumber);
    const double up2 = static_cast<double>(up.fNumber) * static_cast<double>(up.fNumber);
    const float t = static_cast<float>((f2 - lo2) / (up2 - lo2));

    // The lower point's larger code and the upper point's smaller one bound
    // the stretch of the characteristic that lies between the two stops.
    const uint16_t lowerCodeMax = lo.codeFirst > lo.codeSecond ? lo.codeFirst : lo.codeSecond;
    const uint16_t upperCodeMin = up.codeFirst < up.codeSecond ? up.codeFirst : up.codeSecond;
    HAL_LOGI("T:%{public}u CalcVaCodeInterpolate<563>: vaCalibLowerIndex:%{public}u, vaCalibUpperIndex:%{public}u, "
             "vaCalibLowerCodeMax:%{public}u, vaCalibUpperCodeMin:%{public}u\n",
             static_cast<unsigned int>(lower), static_cast<unsigned int>(upper),
             static_cast<unsigned int>(lowerCodeMax), static_cast<unsigned int>(upperCodeMin));

    const uint32_t n = m_vaDataCount;
    uint32_t lowPos = 0;
    uint32_t highPos = 0;
    if (n != 0) {
        lowPos = VaSearch::FirstAtLeast(m_vaCodeCurve, 0, n, static_cast<float>(lowerCodeMax), m_vaTablesMonotone);
        if (lowPos == n) {
            lowPos = 0;
        }
        highPos =
            VaSearch::FirstAtLeast(m_vaCodeCurve, lowPos, n, static_cast<float>(upperCodeMin), m_vaTablesMonotone);
        if (highPos == n) {
            highPos = 0;
        }
    }
    HAL_LOGI("T:%{public}u CalcVaCodeInterpolate<566>: vaLowerIndex:%{public}u, vaUpperIndex:%{public}u,\n",
             static_cast<unsigned int>(lowPos), static_cast<unsigned int>(highPos));

    // Without registered tables there is no sensitivity to read; the empty
    // position range below then leaves the code as it was.
    float sensitivity = 0.0f;
    if (n != 0) {
        const float base = m_vaSensitivityRatio[lowPos];
        const float rise = m_vaSensitivityRatio[highPos] - base;
        const float step = rise * t;
        sensitivity = base + step;
    }
    HAL_LOGI("T:%{public}u CalcVaCodeInterpolate<570>: virtualVaIndexSi:%{public}f,\n",
             static_cast<double>(sensitivity));

    CalcVACode(sensitivity, lowPos, highPos, code);
    return 0;
}

void SensorSpecification::CalcVACode(float sensitivity, uint32_t startIndex, uint32_t endIndex, float &code)
{
    if (startIndex >= endIndex) {
        HAL_LOGI("T:%{public}u CalcVACode<581>: %{public}s index invalid, startIndex:%{public}u, endIndex:%{public}u\n",
                 "CalcVACode", static_cast<unsigned int>(startIndex), static_cast<unsigned int>(endIndex));
        return;
    }
    // The first position whose ratio reaches the sensitivity; past every
    // searched entry the range's end stands in.
    const uint32_t k =
        VaSearch::FirstAtLeast(m_vaSensitivityRatio, startIndex, endIndex, sensitivity, m_vaTablesMonotone);
    code = m_vaCodeCurve[k];
    HAL_LOGI("T:%{public}u CalcVACode<594>: %{public}s codeIndex:%{public}d, virtualcode:%{public}f\n", "CalcVACode",
             static_cast<int>(k), static_cast<double>(code));
}

} // namespace HalCamera
