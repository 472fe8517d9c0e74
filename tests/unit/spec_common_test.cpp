// Common services: the image copy behind the debug info and the keyed
// values, sensor type, raw-info and fuse-id export. They reach the module
// only through the object's own slots, so a module class that answers those
// slots differently is seen by them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "otp_image_builder.h"
#include "sensor/r274xqd_spec.h"
#include "test_support.h"

namespace {

using namespace HalCamera;
using r274test::OtpImageBuilder;
// The lowest int32_t value, returned when saving raw info or a fuse id, or exporting a fuse id, is
// refused. The debug info answers its failures with -1 instead, so the two must not be mixed up in
// the expectations.
constexpr int32_t kFail = static_cast<int32_t>(0x80000000);

// Makes the image store readable from the tests, to compare it byte for byte after a call.
class Probe : public R274XQDSpec {
public:
    using R274XQDSpec::m_otpData;
    // Returns a copy, so a later call on the object can't change what was captured. The size comes
    // from the array type of m_otpData; with a pointer, sizeof would give the wrong length.
    std::vector<uint8_t> Store() const { return std::vector<uint8_t>(m_otpData, m_otpData + sizeof(m_otpData)); }
};

// A module class with its own answers to the three slots the common
// services go through.
class OtherModule : public Probe {
public:
    // Copies the whole image, so the caller's buffer must hold image.size() bytes. The counter
    // shows whether a service came through this slot or went round it.
    int32_t GetOTP(void *otpData) override
    {
        ++getOtpCalls;
        std::memcpy(otpData, image.data(), image.size());
        return 0;
    }
    // Fills both outputs even when the result is a failure, so a caller that ignores the result
    // would go on with a location that looks usable.
    int32_t GetFuseIdInfo(uint32_t *offset, uint32_t *length) override
    {
        ++fuseIdInfoCalls;
        *offset = fuseStart;
        *length = fuseLength;
        return fuseIdInfoResult;
    }
    int32_t GetSnOffset(uint8_t *offset) override
    {
        *offset = snOffset;
        return snOffsetResult;
    }
    // Byte i holds 0x40 + i, cut to 8 bits, so an expected value tells which offset was read: 0x47
    // comes from offset 7.
    std::vector<uint8_t> image = OtpImageBuilder().Pattern(0, OtpImageBuilder::kSize, 0x40).bytes();
    int getOtpCalls = 0;
    int fuseIdInfoCalls = 0;
    uint32_t fuseStart = 0;
    uint32_t fuseLength = 0;
    int32_t fuseIdInfoResult = 0;
    uint8_t snOffset = 0;
    int32_t snOffsetResult = 0;
};

// Makes the next n temporary image allocations fail for as long as the object lives. The count is
// a global, so the destructor clears it; a refusal left unused would otherwise hit a later test.
class FailedAllocations {
public:
    explicit FailedAllocations(uint32_t n) { detail::g_failImageAllocations = n; }
    ~FailedAllocations() { detail::g_failImageAllocations = 0; }
};

// The first five bytes are copied as they are and the next eight become four 16-bit words, high
// byte first: 0x12, 0x34 gives 0x1234 and 0x00, 0x80 gives 0x0080. The last byte, 0x77, lies
// beyond the decoded part and must not turn up anywhere.
TEST(OtpDebugInfo, HeadBytesAndBigEndianWords)
{
    Probe spec;
    ASSERT_EQ(spec.SetOTP(OtpImageBuilder().Bytes(0, {0xA0, 0xA1, 0xA2, 0x4E, 0xA4, 0x12, 0x34, 0xFF, 0x01, 0x00,
                                                      0x80, 0xCD, 0xEF, 0x77})
                              .data()),
              0);
    _OtpDebugInfo info;
    // A known fill shows which bytes the call leaves alone; the 32 bytes of rest must still hold
    // 0x5C.
    std::memset(&info, 0x5C, sizeof(info));
    ASSERT_EQ(spec.GetOtpDebugInfo(info), 0);
    EXPECT_EQ(std::vector<uint8_t>(info.otpHead, info.otpHead + 5),
              (std::vector<uint8_t> {0xA0, 0xA1, 0xA2, 0x4E, 0xA4}));
    // Packed fields: read them by value, no reference may bind to them.
    const uint16_t words[] = {info.otpWord0, info.otpWord1, info.otpWord2, info.otpWord3};
    EXPECT_EQ(words[0], 0x1234);
    EXPECT_EQ(words[1], 0xFF01);
    EXPECT_EQ(words[2], 0x0080);
    EXPECT_EQ(words[3], 0xCDEF);
    EXPECT_EQ(std::vector<uint8_t>(info.rest, info.rest + 32), std::vector<uint8_t>(32, 0x5C));
}

TEST(OtpDebugInfo, ReadsThroughTheGetOtpSlot)
{
    OtherModule spec;
    spec.image[5] = 0xAB;
    spec.image[6] = 0xCD;
    _OtpDebugInfo info {};
    ASSERT_EQ(spec.GetOtpDebugInfo(info), 0);
    EXPECT_EQ(spec.getOtpCalls, 1);
    // Copied to a local first because the field is packed and EXPECT_EQ takes its arguments by
    // reference.
    const uint16_t word0 = info.otpWord0;
    EXPECT_EQ(info.otpHead[0], 0x40);
    EXPECT_EQ(word0, 0xABCD);
}

// Both services fetch the image through GetOTP, which logs six aperture lines each time. Two calls
// give twelve; an image kept from the first call would give six.
TEST(OtpDebugInfo, EveryCallRecomputesTheVirtualApertures)
{
    Probe spec;
    _OtpDebugInfo info {};
    r274test::LogCapture logs;
    ASSERT_EQ(spec.GetOtpDebugInfo(info), 0);
    std::vector<char> awb;
    spec.GetOtpValue(awb, "awb");
    EXPECT_EQ(logs.CountContaining("GetOTP<178>: f_number:"), 12u);
}

// A len of 0 means that the key is unknown to that overload and the output must come back empty.
struct ValueCase {
    bool bytes; // the unsigned-byte overload, else the character one
    const char *key;
    size_t offset;
    size_t len;
};

// Each overload knows one key, "awb" for characters and "fuseid" for bytes. The match is exact:
// another case, a trailing space, a shorter or longer key and an empty one all give an empty
// result, as does the other overload's key.
TEST(OtpValue, KeysPerOverload)
{
    const ValueCase cases[] = {
        {false, "awb", 7, 6},       {true, "fuseid", OtpImageBuilder::kSnFuseId, 30},
        {true, "awb", 0, 0},        {false, "fuseid", 0, 0},
        {false, "AWB", 0, 0},       {true, "FuseId", 0, 0},
        {true, "fuseid ", 0, 0},    {true, "fuse", 0, 0},
        {false, "awbx", 0, 0},      {false, "", 0, 0},
    };
    OtpImageBuilder b;
    // The second pattern starts two bytes before the fuse id and ends two bytes after it (2 + 30 +
    // 2 = 34). The right slice therefore starts with 0x92, and a start or length wrong by one
    // would show.
    b.Pattern(0, 64, 0xF0).Pattern(OtpImageBuilder::kSnFuseId - 2, 34, 0x90);
    Probe spec;
    ASSERT_EQ(spec.SetOTP(b.data()), 0);
    for (const auto &c : cases) {
        const std::vector<uint8_t> expected = b.Slice(c.offset, c.len);
        if (c.bytes) {
            // Starts out longer than any answer, so bytes left from before the call would make the
            // comparison fail.
            std::vector<uint8_t> out(100, 0x11); // emptied first
            spec.GetOtpValue(out, c.key);
            EXPECT_EQ(out, expected) << c.key;
        } else {
            std::vector<char> out(100, 'x');
            spec.GetOtpValue(out, c.key);
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), expected) << c.key;
        }
    }
}

// With no image stored, the value is 30 zero bytes rather than an empty vector. SaveOtpFuseid then
// skips the module's offset of 7, so the host needs 7 + 30 = 37 bytes and the first one kept is
// 0xB7. The keyed value shows it without a SetOTP call.
TEST(OtpValue, FuseIdBeforeAnyImageAndAfterSaving)
{
    Probe spec;
    std::vector<uint8_t> out;
    spec.GetOtpValue(out, "fuseid");
    EXPECT_EQ(out, std::vector<uint8_t>(30, 0));
    std::vector<uint8_t> host(37);
    for (size_t i = 0; i < host.size(); ++i) {
        host[i] = static_cast<uint8_t>(0xB0 + i);
    }
    ASSERT_EQ(spec.SaveOtpFuseid(host.data(), 37), 0);
    spec.GetOtpValue(out, "fuseid");
    EXPECT_EQ(out, std::vector<uint8_t>(host.begin() + 7, host.end()));
}

TEST(OtpValue, ReadsThroughTheGetOtpSlot)
{
    OtherModule spec;
    std::vector<char> awb;
    spec.GetOtpValue(awb, "awb");
    EXPECT_EQ(spec.getOtpCalls, 1);
    EXPECT_EQ(std::vector<uint8_t>(awb.begin(), awb.end()),
              (std::vector<uint8_t> {0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C}));
}

// The temporary image is allocated before GetOTP is called, so a refused allocation must leave
// getOtpCalls at 0. Debug info and fuse-id export then leave the caller's record as it was, while
// the keyed values have no result code and empty the vector.
TEST(TemporaryImages, AllocationFailure)
{
    OtherModule spec;
    {
        FailedAllocations failing(1);
        _OtpDebugInfo info;
        std::memset(&info, 0x33, sizeof(info));
        EXPECT_EQ(spec.GetOtpDebugInfo(info), -1);
        const uint16_t word0 = info.otpWord0;
        EXPECT_EQ(info.otpHead[0], 0x33);
        EXPECT_EQ(word0, 0x3333);
    }
    {
        // Two refusals, one for each overload called below.
        FailedAllocations failing(2);
        std::vector<char> chars(8, 'x');
        std::vector<uint8_t> bytes(8, 1);
        spec.GetOtpValue(chars, "awb");
        spec.GetOtpValue(bytes, "fuseid");
        EXPECT_TRUE(chars.empty());
        EXPECT_TRUE(bytes.empty());
    }
    EXPECT_EQ(spec.getOtpCalls, 0);
    {
        FailedAllocations failing(1);
        // A valid location, 30 bytes from offset 0, so that the call gets past the location check
        // and fails at the allocation.
        spec.fuseLength = 30;
        camerafuseid_t out;
        std::memset(&out, 0x44, sizeof(out));
        r274test::LogCapture logs;
        EXPECT_EQ(spec.GetFuseidData(spec.image.data(), out), kFail);
        EXPECT_EQ(logs.CountContaining("GetFuseidData<653>: GetFuseidData failed to malloc"), 1u);
        EXPECT_EQ(out.fuseIdLen, 0x44);
    }
    _OtpDebugInfo info {};
    EXPECT_EQ(spec.GetOtpDebugInfo(info), 0); // only the refused allocations fail
}

// The maker is found by a case-sensitive search in the name: "x_sunny" gives -1 where "_SUNNY"
// gives 3. When two makers match, their position in the name doesn't decide: "S5K_M06_SUNNY" and
// "S5K_SUNNY_M06" both give 2, not the 3 of SUNNY alone.
TEST(SensorType, MakerFromTheSensorName)
{
    const struct {
        const char *name;
        int8_t type;
    } cases[] = {
        {"IMX766_LUXVISIONS", 12}, {"IMX766_M03", 12},     {"OV50H_LGX", 5},        {"A_LG_B", 5},
        {"S5K_M06_SUNNY", 2},      {"S5K_SUNNY_M06", 2},   {"S5K_SUNNY_BYD", 10},   {"x_sunny", -1},
        {"", -1},                  {"default", -1},        {"IMX_M0", -1},          {"_M01", 3},
        {"_FOXCONN", 6},           {"_M02", 6},            {"_M04", 9},             {"_SAMSUNG", 9},
        {"_M05", 10},              {"_M07", 5},            {"_M08", 11},            {"_SHARP", 11},
        {"_M09", 8},               {"_QTECH", 8},          {"_OFILM", 2},           {"_SUNNY", 3},
        {"_M10", -1},
    };
    for (const auto &c : cases) {
        Probe spec;
        spec.SetSensorName(c.name);
        EXPECT_EQ(spec.GetSensorType(), c.type) << c.name;
    }
}

// A detected maker is logged as information and an unknown one as a warning, one record for each
// call.
TEST(SensorType, Messages)
{
    Probe spec;
    r274test::LogCapture logs;
    spec.SetSensorName("IMX766_M03");
    EXPECT_EQ(spec.GetSensorType(), 12);
    spec.SetSensorName("IMX766_sunny");
    EXPECT_EQ(spec.GetSensorType(), -1);
    const auto records = logs.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, LOG_INFO);
    EXPECT_NE(std::string(records[0].text).find("GetSensorType<94>: sensorName:IMX766_M03, moduleType:12"),
              std::string::npos);
    EXPECT_EQ(records[1].level, LOG_WARN);
    EXPECT_NE(std::string(records[1].text)
                  .find("GetSensorType<98>: sensorName:IMX766_sunny not detected, check if need support arCore"),
              std::string::npos);
    EXPECT_EQ(std::string(records[1].tag), "SensorSpec");
}

// The three calls log one message each, from two source files in turn. If each file kept its own
// domain flag, the first message of the second file could repeat the domain of the message before
// it; a shared flag makes every neighbouring pair differ.
TEST(CommonServices, OneLogUnitAcrossTheirSourceFiles)
{
    Probe spec;
    r274test::LogCapture logs;
    const float table[] = {1.0f};
    EXPECT_EQ(spec.SetVaCalculateData(table, 1, nullptr, 1, 0), -1); // logged in va_interpolation.cpp
    EXPECT_EQ(spec.GetSensorType(), -1);                              // in sensor_specification.cpp
    EXPECT_EQ(spec.SetVaCalculateData(nullptr, 1, table, 1, 0), -1);
    const auto records = logs.Records();
    ASSERT_EQ(records.size(), 3u);
    for (const auto &r : records) {
        EXPECT_EQ(std::string(r.tag), "SensorSpec");
    }
    // One domain flag: consecutive messages alternate the domain.
    EXPECT_NE(records[0].domain, records[1].domain);
    EXPECT_NE(records[1].domain, records[2].domain);
}

// Each thread has its own object, so only the maker table is shared. Each thread writes its own
// element of results, and they are read after the joins, so no lock is needed.
TEST(SensorType, ConcurrentCallsAgree)
{
    std::vector<int> results(8, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] {
            Probe spec;
            spec.SetSensorName(i % 2 == 0 ? "X_QTECH" : "X_M08");
            results[i] = spec.GetSensorType();
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], i % 2 == 0 ? 8 : 11) << i;
    }
}

// The region takes at most 57344 bytes, less than the full image of 57432, so even a whole image
// is refused. Zero is accepted and changes nothing; negative lengths are refused.
TEST(SaveOtpRawInfo, LengthsTheRegionTakes)
{
    std::vector<uint8_t> raw(OtpImageBuilder::kSize, 0);
    for (size_t i = 0; i < raw.size(); ++i) {
        // Neighbouring bytes differ, and the sequence repeats only after 256 bytes, so a shifted
        // copy would be noticed.
        raw[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    const OtpImageBuilder before = OtpImageBuilder().Fill(0x66);
    const struct {
        int32_t length;
        bool accepted;
    } cases[] = {{0, true}, {1, true}, {57344, true}, {57345, false}, {57432, false}, {-1, false}, {INT_MIN, false},
                 {INT_MAX, false}};
    for (const auto &c : cases) {
        Probe spec;
        ASSERT_EQ(spec.SetOTP(before.data()), 0);
        r274test::LogCapture logs;
        const int32_t rc = spec.SaveOtpRawInfo(raw.data(), c.length);
        // Starts as the earlier image, so the comparison also proves that the bytes after an
        // accepted length stay 0x66.
        std::vector<uint8_t> expected = before.bytes();
        if (c.accepted) {
            EXPECT_EQ(rc, 0) << c.length;
            std::copy(raw.begin(), raw.begin() + c.length, expected.begin());
        } else {
            EXPECT_EQ(rc, kFail) << c.length;
            EXPECT_EQ(logs.CountContaining("SaveOtpRawInfo<604>: SaveOtpRawInfo, memcpy_s info failed"), 1u);
        }
        EXPECT_EQ(spec.Store(), expected) << c.length; // a refused length leaves the store as it was
    }
    Probe spec;
    r274test::LogCapture logs;
    EXPECT_EQ(spec.SaveOtpRawInfo(nullptr, 4), kFail);
    EXPECT_EQ(logs.CountContaining("SaveOtpRawInfo<600>: SaveOtpRawInfo invaild args"), 1u);
    EXPECT_FALSE(spec.GetOtpFlag()); // raw info is not a stored image
}

// The module reports how many host bytes come before the fuse id, and the 30 bytes after them go
// to the store. The host length must reach offset + 30: 36 is one short for offset 7, and 39 is
// one short for offset 10.
TEST(SaveOtpFuseid, BytesAfterTheModulesOffset)
{
    std::vector<uint8_t> host(40);
    for (size_t i = 0; i < host.size(); ++i) {
        host[i] = static_cast<uint8_t>(0xC0 + i);
    }
    {
        Probe spec;
        r274test::LogCapture logs;
        EXPECT_EQ(spec.SaveOtpFuseid(host.data(), 36), kFail);
        EXPECT_EQ(logs.CountContaining("SaveOtpFuseid<625>: SaveOtpFuseid, otpLength error"), 1u);
        EXPECT_EQ(spec.Store(), std::vector<uint8_t>(OtpImageBuilder::kSize, 0));
        EXPECT_EQ(spec.SaveOtpFuseid(nullptr, 37), kFail);
        EXPECT_EQ(logs.CountContaining("SaveOtpFuseid<614>: SaveOtpFuseid invaild args"), 1u);
        ASSERT_EQ(spec.SaveOtpFuseid(host.data(), 37), 0);
        std::vector<uint8_t> expected(OtpImageBuilder::kSize, 0);
        std::copy(host.begin() + 7, host.begin() + 37, expected.begin() + OtpImageBuilder::kSnFuseId);
        EXPECT_EQ(spec.Store(), expected);
        _CameraSn sn {};
        // GetSN refuses until SetOTP has stored an image, so the expected store is set as one
        // before the serial number is read back.
        ASSERT_EQ(spec.SetOTP(expected.data()), 0);
        ASSERT_EQ(spec.GetSN(&sn), 0);
        EXPECT_EQ(std::vector<uint8_t>(sn.sn, sn.sn + 30), std::vector<uint8_t>(host.begin() + 7, host.begin() + 37));
    }
    {
        OtherModule spec; // its offset, through the slot
        spec.snOffset = 10;
        EXPECT_EQ(spec.SaveOtpFuseid(host.data(), 39), kFail);
        ASSERT_EQ(spec.SaveOtpFuseid(host.data(), 40), 0);
        EXPECT_EQ(std::vector<uint8_t>(spec.m_otpData + OtpImageBuilder::kSnFuseId,
                                       spec.m_otpData + OtpImageBuilder::kSnFuseId + 30),
                  std::vector<uint8_t>(host.begin() + 10, host.end()));
        // A negative status from the slot must stop the save, although the offset and the length
        // would fit.
        spec.snOffsetResult = static_cast<int32_t>(0x8000000A);
        r274test::LogCapture logs;
        EXPECT_EQ(spec.SaveOtpFuseid(host.data(), 40), kFail);
        EXPECT_EQ(logs.CountContaining("SaveOtpFuseid<620>: SaveOtpFuseid, GetSnOffset failed"), 1u);
    }
}

TEST(GetFuseidData, ModuleFuseIdFromTheHostImage)
{
    OtpImageBuilder host;
    // Covers one byte on each side of the 30-byte fuse id, so a start that is off by one gives
    // other data.
    host.Pattern(OtpImageBuilder::kEepromFuseId - 1, 32, 0x70);
    Probe spec;
    camerafuseid_t out;
    std::memset(&out, 0xEE, sizeof(out));
    ASSERT_EQ(spec.GetFuseidData(host.data(), out), 0);
    std::vector<uint8_t> expected = host.Slice(OtpImageBuilder::kEepromFuseId, 30);
    // The rest of the 80-byte field must be zeroed, not left at the caller's 0xEE.
    expected.resize(80, 0);
    EXPECT_EQ(std::vector<uint8_t>(out.fuseIdData, out.fuseIdData + 80), expected);
    EXPECT_EQ(out.fuseIdLen, 30);
    EXPECT_EQ(spec.Store(), std::vector<uint8_t>(OtpImageBuilder::kSize, 0)); // the store is not involved
}

// The location must lie inside the 57432-byte image and fit the 80-byte output. 57402 + 30 ends
// exactly at the end, and 57403 + 30 is one past it. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits,
// so a check on the plain sum would accept it. 81 bytes from offset 0 are inside the image but too
// long for the output, which is a separate message.
TEST(GetFuseidData, LocationsReportedThroughTheSlot)
{
    const std::vector<uint8_t> host = OtpImageBuilder().Pattern(0, OtpImageBuilder::kSize, 1).bytes();
    const struct {
        uint32_t start, length;
        int32_t fuseIdInfoResult;
        int32_t rc;
        const char *text;
    } cases[] = {
        {100, 80, 0, 0, nullptr},
        {57402, 30, 0, 0, nullptr},                       // ends exactly at the image's end
        {0, 0, 0, 0, nullptr},
        {57403, 30, 0, kFail, "GetFuseidData<647>: GetFuseidData, GetFuseIdInfo failed"}, // past the end
        {0xFFFFFFF0u, 0x20, 0, kFail, "GetFuseidData<647>: GetFuseidData, GetFuseIdInfo failed"},
        {0, 81, 0, kFail, "GetFuseidData<668>: GetFuseidData memcpy otp fuse id info fail"},
        {0, 30, static_cast<int32_t>(0x8000000A), kFail, "GetFuseidData<647>: GetFuseidData, GetFuseIdInfo failed"},
    };
    for (const auto &c : cases) {
        OtherModule spec;
        spec.fuseStart = c.start;
        spec.fuseLength = c.length;
        spec.fuseIdInfoResult = c.fuseIdInfoResult;
        camerafuseid_t out;
        std::memset(&out, 0xEE, sizeof(out));
        r274test::LogCapture logs;
        EXPECT_EQ(spec.GetFuseidData(host.data(), out), c.rc) << c.start << "+" << c.length;
        if (c.rc == 0) {
            // Built only for the accepted rows; for the refused ones these iterators could run
            // past the end of host.
            std::vector<uint8_t> expected(host.begin() + c.start, host.begin() + c.start + c.length);
            expected.resize(80, 0);
            EXPECT_EQ(std::vector<uint8_t>(out.fuseIdData, out.fuseIdData + 80), expected);
            EXPECT_EQ(out.fuseIdLen, c.length);
            EXPECT_TRUE(logs.Texts().empty());
        } else {
            EXPECT_EQ(logs.CountContaining(c.text), 1u) << c.start << "+" << c.length;
        }
    }
    OtherModule spec;
    camerafuseid_t out {};
    r274test::LogCapture logs;
    EXPECT_EQ(spec.GetFuseidData(nullptr, out), kFail);
    EXPECT_EQ(spec.fuseIdInfoCalls, 0); // refused before the location is asked for
    EXPECT_EQ(logs.CountContaining("GetFuseidData<641>: GetFuseidData invaild args"), 1u);
}

} // namespace
