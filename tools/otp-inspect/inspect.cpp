/*
 * Puts one image into the plug-in, asks its questions in a fixed order and gathers the answers in
 * an ordered JSON report, so the order of the calls is also the order of the output. Each query
 * helper zeroes a record, stores the call's result and adds the other keys only when that result
 * is 0. The plug-in object keeps state between calls: the settings go in before the image, and the
 * checksum questions come before all others about it. A second pass turns the blocks that depend
 * on the image into a flat list of keys and values.
 */
#include "inspect.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "otp_image.h"

namespace otptool {

using HalCamera::ISensorSpec;

namespace {

constexpr size_t kTimeBufferSize = 32;
// Bytes copied from the pointer GetFlashSetting hands out. It must stay a multiple of four,
// because QueryFlash also reads the copy as 32-bit words.
constexpr size_t kFlashDescriptorSize = 32;

// A float as its shortest decimal form (1.4, not 1.399999976), so scripts
// can compare the f-numbers the plug-in hands out with the written ones.
double ShortFloat(float v)
{
    char buf[32];
    // to_chars writes no terminator, so the last byte of the buffer is held back for the one
    // strtod needs.
    const auto r = std::to_chars(buf, buf + sizeof(buf) - 1, v);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

// Text of a serial-number-like block: its bytes up to the trailing zeros,
// when all of them are printable; null otherwise.
Report PrintableText(const uint8_t *data, size_t n)
{
    // Only zeros at the end are dropped. 41 42 00 00 gives "AB", while 41 00 42 keeps its inner
    // zero, fails the printable test and gives null. A block of nothing but zeros gives an empty
    // string, not null.
    while (n > 0 && data[n - 1] == 0) {
        --n;
    }
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (data[i] < 0x20 || data[i] > 0x7E) {
            return nullptr;
        }
        s.push_back(static_cast<char>(data[i]));
    }
    return s;
}

// Returns null for a type without a name, such as the -1 an unset sensor name leads to; Nullable
// then writes it as a JSON null.
const char *MakerName(int type)
{
    switch (type) {
        case 2:
            return "OFILM";
        case 3:
            return "SUNNY";
        case 5:
            return "LG";
        case 6:
            return "FOXCONN";
        case 8:
            return "QTECH";
        case 9:
            return "SAMSUNG";
        case 10:
            return "BYD";
        case 11:
            return "SHARP";
        case 12:
            return "LUXVISIONS";
        default:
            return nullptr;
    }
}

const char *GyroName(int vendor)
{
    switch (vendor) {
        case 11:
            return "kestor,gyro_s002_006";
        case 12:
            return "kestor,gyro_s008_003";
        case 15:
            return "none supported";
        default:
            return nullptr;
    }
}

// A null char pointer must not reach the JSON value's string constructor, so it is turned into an
// explicit null here.
Report Nullable(const char *s)
{
    return s != nullptr ? Report(s) : Report(nullptr);
}

Report SerialBlock(int32_t result, const HalCamera::_CameraSn &sn)
{
    Report r;
    r["result"] = result;
    if (result == 0) {
        // The reported length is the plug-in's own number, even when it is larger than the array.
        // Only the count used for reading is cut to the array's size, so the bytes and the text
        // never run past it.
        const size_t len = sn.snLen <= sizeof(sn.sn) ? sn.snLen : sizeof(sn.sn);
        r["length"] = sn.snLen;
        r["bytes"] = HexBytes(sn.sn, len);
        r["text"] = PrintableText(sn.sn, len);
    }
    return r;
}

Report QueryModuleInfo(ISensorSpec &spec)
{
    HalCamera::modid_otp_t m{};
    Report r;
    r["result"] = spec.GetOtpInfo(HalCamera::OTP_MODULE_INFO, &m);
    if (r["result"] == 0) {
        r["length"] = m.modInfoLen;
        // The whole array is shown whatever `modInfoLen` says, so bytes past the stated length
        // stay visible too.
        r["bytes"] = HexBytes(m.modInfo, sizeof(m.modInfo));
        r["module_id"] = m.modInfo[3];
        r["vendor_id"] = m.modInfo[4];
    }
    return r;
}

// The common services read the image back through GetOTP: the header
// summary and the two keyed values.
Report QueryDebugInfo(ISensorSpec &spec)
{
    HalCamera::_OtpDebugInfo d{};
    Report r;
    r["result"] = spec.GetOtpDebugInfo(d);
    if (r["result"] == 0) {
        r["head"] = HexBytes(d.otpHead, sizeof(d.otpHead));
        const uint16_t words[] = {d.otpWord0, d.otpWord1, d.otpWord2, d.otpWord3};
        // The four words become a JSON array, which ImageValues later names debug_info.words[0] to
        // debug_info.words[3].
        r["words"] = words;
    }
    return r;
}

// No result code is looked at here: a key the plug-in leaves unanswered keeps its vector empty and
// shows as an empty string.
Report QueryOtpValues(ISensorSpec &spec)
{
    std::vector<char> awb;
    spec.GetOtpValue(awb, std::string("awb"));
    std::vector<uint8_t> fuseid;
    spec.GetOtpValue(fuseid, std::string("fuseid"));
    // The cast to unsigned bytes matters: HexBytes shifts each byte to index its digit table, and
    // a negative char would give a wrong index.
    return {{"awb", HexBytes(reinterpret_cast<const uint8_t *>(awb.data()), awb.size())},
            {"fuseid", HexBytes(fuseid.data(), fuseid.size())}};
}

Report QueryVcm(ISensorSpec &spec)
{
    // The plug-in writes only the low halves of the two codes: the host
    // passes a zeroed record.
    HalCamera::kxa_af_otp v{};
    Report r;
    r["result"] = spec.GetVcmOtpInfo(&v, 0);
    if (r["result"] == 0) {
        r["start_code"] = v.startCode;
        r["end_code"] = v.endCode;
        r["otp_byte_0038"] = v.otpByte0038;
        r["otp_byte_003a"] = v.otpByte003A;
        r["otp_byte_0035"] = v.otpByte0035;
    }
    return r;
}

Report QueryAfCalib(ISensorSpec &spec)
{
    HalCamera::AFCalibrationOTPData af{};
    Report r;
    r["result"] = spec.GetOtpInfo(HalCamera::OTP_AF_CALIB, &af);
    if (r["result"] == 0) {
        r["version"] = af.version;
        r["reserved"] = af.reservedAllSet;
        r["num"] = af.num;
        r["driver_ic_type_code"] = af.driverIcTypeCode;
        Report points = Report::array();
        // The record has room for four points, so the loop stops there while "num" keeps the
        // plug-in's count: a count of 6 is reported as 6 with four points listed.
        const uint32_t n = af.num < 4 ? af.num : 4;
        for (uint32_t i = 0; i < n; ++i) {
            points.push_back({{"target_distance", af.points[i].targetDistance},
                              {"lens_pos", af.points[i].lensPos},
                              {"temperature", af.points[i].temperature}});
        }
        r["points"] = points;
    }
    return r;
}

Report QueryOis(ISensorSpec &spec)
{
    HalCamera::ois_otp_t o{};
    Report r;
    r["result"] = spec.GetOtpInfo(HalCamera::OTP_OIS_CALIB, &o);
    if (r["result"] == 0) {
        r["otp_byte_0046"] = o.otpByte0046;
        r["otp_byte_0044"] = o.otpByte0044;
        r["otp_byte_0038"] = o.otpByte0038;
        r["module_vendor_id"] = o.moduleVendorId;
        r["otp_word_0047"] = o.otpWord0047;
        r["calib"] = HexBytes(o.oisCalib, sizeof(o.oisCalib));
        r["use_case_flag"] = o.otpUseCaseFlag;
    }
    return r;
}

Report QueryAperture(ISensorSpec &spec)
{
    HalCamera::va_otp_t va{};
    Report r;
    r["result"] = spec.GetOtpInfo(HalCamera::OTP_VA_CALIB, &va);
    if (r["result"] == 0) {
        r["num"] = va.num;
        Report entries = Report::array();
        // Same bound as for the focus points: at most four entries are read, whatever count is
        // reported.
        const uint32_t n = va.num < 4 ? va.num : 4;
        for (uint32_t i = 0; i < n; ++i) {
            entries.push_back({{"f_number", ShortFloat(va.entry[i].fNumber)},
                               {"code_first", va.entry[i].codeFirst},
                               {"code_second", va.entry[i].codeSecond},
                               {"aperture_byte", va.entry[i].apertureByte}});
        }
        r["entries"] = entries;
    }
    return r;
}

// GetOTP hands the stored image back with the virtual-aperture table filled
// in; everything else must come back as it went in.
Report QueryVirtualApertures(ISensorSpec &spec, const std::vector<uint8_t> &image)
{
    // One buffer for every image of a process: a batch asks this of each.
    static std::vector<uint8_t> back(kImageSize);
    // The buffer outlives the call, so the last image's bytes are wiped first; otherwise a GetOTP
    // that wrote too little could seem to have answered. Because it is shared, two calls must not
    // run at once in different threads.
    std::fill(back.begin(), back.end(), 0);
    Report r;
    r["result"] = spec.GetOTP(back.data());
    if (r["result"] == 0) {
        HalCamera::_VirtualVaInfo vv{};
        // Copied out instead of read in place, since an offset into a byte buffer need not suit
        // the alignment of the record.
        std::memcpy(&vv, back.data() + kVirtualVaAt, sizeof(vv));
        Report entries = Report::array();
        for (const auto &e : vv.vaEntry) {
            entries.push_back({{"f_number", ShortFloat(e.fNumber)}, {"code", e.code}});
        }
        r["entries"] = entries;
        // The image is compared in two ranges, from the start to the table and from the table's
        // end to the end of the image. The table itself is left out because GetOTP fills it.
        // `image` must therefore hold all kImageSize bytes.
        const bool head = std::memcmp(back.data(), image.data(), kVirtualVaAt) == 0;
        const size_t tail = kVirtualVaAt + kVirtualVaEntriesLen;
        const bool rest = std::memcmp(back.data() + tail, image.data() + tail, kImageSize - tail) == 0;
        r["rest_of_image_unchanged"] = head && rest;
    }
    return r;
}

Report QueryCapabilities(ISensorSpec &spec, HalCamera::IImagingParam &param)
{
    Report c;
    c["otp_length"] = spec.GetOTPLength();
    c["second_otp_length"] = spec.GetOTPLength(4u);
    c["design_otp_size"] = spec.GetDesignOtpSize();
    // The out values start at zero and are reported next to the result even when the call fails,
    // so a refusal that writes nothing reads as offset 0 and length 0.
    uint32_t fuseOffset = 0;
    uint32_t fuseLength = 0;
    const int32_t fuseResult = spec.GetFuseIdInfo(&fuseOffset, &fuseLength);
    c["fuse_id_info"] = {{"result", fuseResult}, {"offset", fuseOffset}, {"length", fuseLength}};
    uint8_t snOffset = 0;
    const int32_t snResult = spec.GetSnOffset(&snOffset);
    c["sn_offset"] = {{"result", snResult}, {"offset", snOffset}};
    c["ois_support"] = spec.GetOisSupportFlag();
    c["ois_download_fw"] = spec.GetOisDownloadFwFlag();
    c["ois_driver_ic_type"] = spec.GetOisDriverIcType();
    c["independent_device"] = spec.IsIndependentDevice();
    c["support_freq_adapt"] = spec.IsSupportFreqAdapt();
    c["shared_gyro_pos"] = spec.GetSharedGyroPos();
    c["vendor_code_index"] = spec.VendorCodeIndex();
    c["oem_otp_support"] = spec.OemOtpSupport();
    c["factory_version"] = spec.IsFactoryVersion();
    c["fpga"] = spec.IsFPGA();
    c["published_camera"] = spec.IsPublishedCamera();
    c["chip_id"] = spec.GetChipId();
    c["module_type"] = spec.GetModuleType();
    c["orientation"] = spec.GetOrientation();
    c["sub_sensor_name"] = spec.GetSubSensorName();
    c["sub_sensor_position"] = spec.GetSubSensorPosition();
    c["torch_brightness"] = spec.GetTorchBrightness();
    c["tof_driver_ic_type"] = spec.GetTofDriverIcType();
    c["vcm_update_fw"] = spec.GetVcmUpdateFwFlag();
    c["need_check_sn"] = spec.NeedCheckSn();
    c["need_skip_match_id"] = spec.NeedSkipMatchId();
    c["need_fpc_check"] = spec.IsNeedFpcCheck();
    c["need_change_sensor_name"] = spec.IsNeedChangeSensorName();
    c["aging_mode"] = spec.IsAgingMod();
    c["has_pq_setting"] = param.HasPQSetting();
    // Only whether a setting exists is reported, never what it points to. The pointer is set back
    // to null before each further question, so that one setting's answer cannot pass for the next
    // one's.
    void *d = nullptr;
    param.GetLcdSetting(&d);
    c["lcd_setting"] = d != nullptr;
    d = nullptr;
    param.GetFlashSoftLightSetting(&d);
    c["flash_soft_light_setting"] = d != nullptr;
    d = nullptr;
    param.GetFlashIRLedSetting(&d);
    c["flash_ir_led_setting"] = d != nullptr;
    return c;
}

Report QueryFlash(HalCamera::IImagingParam &param)
{
    void *d = nullptr;
    param.GetFlashSetting(&d);
    Report r;
    r["present"] = d != nullptr;
    if (d != nullptr) {
        uint8_t bytes[kFlashDescriptorSize];
        // The descriptor is an untyped pointer into the plug-in's memory and must have
        // kFlashDescriptorSize readable bytes behind it. Working on a copy leaves the original
        // untouched.
        std::memcpy(bytes, d, sizeof(bytes));
        r["bytes"] = HexBytes(bytes, sizeof(bytes));
        Report words = Report::array();
        for (size_t i = 0; i < sizeof(bytes); i += 4) {
            uint32_t w;
            // Eight words in the byte order of the machine: on a little-endian one, the bytes 01
            // 02 00 00 give 513.
            std::memcpy(&w, bytes + i, sizeof(w));
            words.push_back(w);
        }
        r["words"] = words;
    }
    return r;
}

} // namespace

// The high half of each byte comes first, and a blank goes before every byte but the first, so the
// text has no blank at either end. Zero bytes give an empty string, in which case `data` is never
// read.
std::string HexBytes(const uint8_t *data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            s.push_back(' ');
        }
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 0x0F]);
    }
    return s;
}

// `image` must hold kImageSize bytes: its data is passed on without a length, and this function
// does not check. A setting without a value is not pushed at all, which leaves the plug-in's own
// default in place.
Report Inspect(ISensorSpec &spec, HalCamera::IImagingParam &param, const std::vector<uint8_t> &image,
               const HostSettings &host, const Questions &questions)
{
    Report r;
    if (host.sensorName) {
        spec.SetSensorName(*host.sensorName);
    }
    if (host.sensorIndex) {
        spec.SetSensorIndex(*host.sensorIndex);
    }
    if (host.useCase) {
        spec.SetOtpUseCaseType(*host.useCase);
    }
    std::string name;
    // Name and index are read back from the plug-in and not copied from `host`, so the report
    // shows what took effect: with nothing set, the name is "default" and the index -1. The use
    // case is the host's own value, or null.
    spec.GetSensorName(name);
    r["host"] = {{"sensor_name", name},
                 {"sensor_index", spec.GetSensorIndex()},
                 {"use_case", host.useCase ? Report(*host.useCase) : Report(nullptr)}};

    // A result other than 0 is recorded but ends nothing; the questions below are asked all the
    // same.
    const int32_t stored = spec.SetOTP(image.data());
    r["set_otp"] = {{"result", stored}, {"otp_flag", spec.GetOtpFlag()}};

    // First question after SetOTP: a failing image answers -1 once (and
    // invalidates the sensor index), then settles on 4.
    const int32_t first = spec.GetOTPTestResult();
    const int32_t second = spec.GetOTPTestResult();
    // The index is read again here, after both questions, so it can differ from the one in the
    // "host" block. "stored" and "computed" are worked out from the image by the tool itself and
    // give a figure to hold against the plug-in's verdict. "checked" tells whether the module id
    // byte is the one the checksum applies to.
    r["checksum"] = {{"result", first},
                     {"verdict", first == 0 ? "pass" : "fail"},
                     {"second_result", second},
                     {"sensor_index", spec.GetSensorIndex()},
                     {"checked", image[kModuleIdAt] == kCheckedModuleId},
                     {"stored", StoredChecksum(image.data())},
                     {"computed", ComputeChecksum(image.data())}};

    const int32_t e2prom = spec.GetE2promStatus();
    r["eeprom"] = {{"status", e2prom}, {"exists", e2prom == 0}};

    r["module_info"] = QueryModuleInfo(spec);
    r["debug_info"] = QueryDebugInfo(spec);
    r["otp_value"] = QueryOtpValues(spec);

    // Each serial gets its own zeroed record, so a part the second call does not write cannot show
    // the first one's bytes.
    HalCamera::_CameraSn sn{};
    const int32_t snResult = spec.GetSN(&sn);
    HalCamera::_CameraSn vaSn{};
    const int32_t vaResult = spec.GetVaSN(&vaSn);
    r["serial"] = {{"module", SerialBlock(snResult, sn)}, {"va", SerialBlock(vaResult, vaSn)}};

    r["vcm"] = QueryVcm(spec);
    r["af_calib"] = QueryAfCalib(spec);
    r["ois"] = QueryOis(spec);
    r["aperture"] = QueryAperture(spec);
    r["virtual_apertures"] = QueryVirtualApertures(spec, image);

    HalCamera::misc_otp_t misc{};
    const int32_t miscResult = spec.GetOtpMiscInfo(HalCamera::OTP_MISC_SUN_DETECT, &misc);
    r["sun_detect"] = {{"result", miscResult}};
    // Without success the key is left out, not written as zero, so a reader can tell "no answer"
    // from a state of 0.
    if (miscResult == 0) {
        r["sun_detect"]["state"] = misc.sunDetectState;
    }

    camerafuseid_t fuse{};
    const int32_t fuseResult = spec.GetFuseidData(image.data(), fuse);
    r["fuse_id"] = {{"result", fuseResult}};
    if (fuseResult == 0) {
        // The length is bounded as in SerialBlock: reported as given, cut to the array for
        // reading.
        const size_t len = fuse.fuseIdLen <= sizeof(fuse.fuseIdData) ? fuse.fuseIdLen : sizeof(fuse.fuseIdData);
        r["fuse_id"]["length"] = fuse.fuseIdLen;
        r["fuse_id"]["bytes"] = HexBytes(fuse.fuseIdData, len);
        r["fuse_id"]["text"] = PrintableText(fuse.fuseIdData, len);
    }

    // Leaving here skips the clock as well: `questions.time` has an effect only together with
    // `fixedAnswers`.
    if (!questions.fixedAnswers) {
        return r;
    }
    const int type = spec.GetSensorType();
    r["sensor_type"] = {{"value", type}, {"maker", Nullable(MakerName(type))}};

    const int vendor = spec.GetSharedGyroVendor();
    r["gyro"] = {{"vendor", vendor}, {"name", Nullable(GyroName(vendor))}};

    r["capabilities"] = QueryCapabilities(spec, param);

    std::string golden;
    spec.GetGoldenOtpPath(golden);
    r["golden_otp_path"] = golden;

    r["flash"] = QueryFlash(param);

    if (!questions.time) {
        return r;
    }
    // The zeroed buffer and strnlen together bound the text, even if the plug-in fills all 32
    // bytes without a terminator.
    char timeText[kTimeBufferSize] = {};
    const int32_t timeResult = spec.GetTime(timeText, static_cast<int32_t>(sizeof(timeText)));
    r["time"] = {{"result", timeResult}};
    if (timeResult == 0) {
        r["time"]["text"] = std::string(timeText, strnlen(timeText, sizeof(timeText)));
    }
    return r;
}

namespace {

// Walks the tree depth first and extends the key on the way down: a dot and a name for an object,
// an index in brackets for an array. Null is a leaf and is kept, while an empty object or array
// adds nothing to `out`.
void Flatten(const Report &v, const std::string &key, std::vector<std::pair<std::string, Report>> &out)
{
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            Flatten(it.value(), key + "." + it.key(), out);
        }
    } else if (v.is_array()) {
        for (size_t i = 0; i < v.size(); ++i) {
            Flatten(v[i], key + "[" + std::to_string(i) + "]", out);
        }
    } else {
        out.emplace_back(key, v);
    }
}

} // namespace

std::vector<std::pair<std::string, Report>> ImageValues(const Report &report)
{
    // Listed in the order Inspect adds them. The host's settings, SetOTP's own result and the
    // fixed answers are left out, since they are not values held in the image. A new block that
    // depends on the image has to be added here to be compared or looked up by key.
    static const char *const blocks[] = {"checksum", "eeprom", "module_info", "debug_info", "otp_value",
                                         "serial",   "vcm",    "af_calib",    "ois",        "aperture",
                                         "virtual_apertures", "sun_detect", "fuse_id"};
    std::vector<std::pair<std::string, Report>> out;
    for (const char *b : blocks) {
        const auto it = report.find(b);
        // A report without one of the blocks is accepted; its keys are then simply absent from the
        // list.
        if (it != report.end()) {
            Flatten(*it, b, out);
        }
    }
    return out;
}

} // namespace otptool
