// The report for people: one section per question, the operation that gave
// each answer in parentheses, so a reader can match it with the host's code.
#include <cstdio>
#include <sstream>

#include "inspect.h"

namespace otptool {

namespace {

// Collects the report in one stream. Values start in a common column, after two spaces of indent
// and a padded label. A section puts a blank line before its title unless nothing has been written
// yet.
class Text {
public:
    void Section(const std::string &title) { out_ << (out_.tellp() > 0 ? "\n" : "") << title << "\n"; }
    void Line(const std::string &label, const std::string &value) { out_ << "  " << Pad(label) << value << "\n"; }
    // Long byte blocks wrap at 16 bytes, continued under the value column.
    void Bytes(const std::string &label, const std::string &hex)
    {
        // The input is taken as two digits and a space per byte, without a space at the end, so 16
        // bytes are 48 characters and the last of them, a space, is dropped. 20 bytes make 59
        // characters: the first line gets 47 of them, the second the 11 from offset 48 on, which
        // are 4 bytes.
        const size_t perLine = 16 * 3;
        for (size_t at = 0; at < hex.size(); at += perLine) {
            Line(at == 0 ? label : "", hex.substr(at, perLine - 1));
        }
        if (hex.empty()) {
            Line(label, "(none)");
        }
    }
    std::string str() const { return out_.str(); }

private:
    static std::string Pad(const std::string &s)
    {
        // A 7-character label gets 19 spaces. One of 26 or more gets a single space, so its value
        // moves right but never touches the label.
        const size_t width = 26;
        return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
    }
    std::ostringstream out_;
};

// Strings come out without quotes, except that an empty one is shown as a pair of quotes so the
// column is not blank. Numbers are printed as JSON writes them, and a null becomes the word null;
// callers that want other words for it test for it first.
std::string Str(const Report &v)
{
    if (v.is_string()) {
        return v.get<std::string>().empty() ? "\"\"" : v.get<std::string>();
    }
    if (v.is_boolean()) {
        return v.get<bool>() ? "yes" : "no";
    }
    return v.dump();
}

// The digit count is a minimum: 78 gives 0x4e with two digits and 0x004e with four, and a larger
// value is printed in full. A negative value is widened to 64 bits and shows 16 digits, which
// still fits the buffer. The value has to be a number; null is not handled here as it is in Str.
std::string Hex(const Report &v, int digits = 2)
{
    char buf[24];
    std::snprintf(buf, sizeof(buf), "0x%0*llx", digits, static_cast<unsigned long long>(v.get<long long>()));
    return buf;
}

// The text is put between the quotes as it is, without escaping.
std::string Quoted(const Report &text)
{
    return text.is_string() ? "\"" + text.get<std::string>() + "\"" : "(not printable)";
}

// False, with the line saying so, when the operation gave no answer.
bool Answered(Text &t, const Report &block, const std::string &label, const std::string &op)
{
    // Zero is the only result that counts as an answer. Callers read the other fields of the block
    // inside the if, so a failed operation costs one line and the rest of the section still
    // follows.
    const int result = block["result"].get<int>();
    if (result == 0) {
        return true;
    }
    t.Line(label, "no answer (" + op + " returned " + std::to_string(result) + ")");
    return false;
}

// Prints what the report already holds; neither the sum nor the verdict is worked out again here.
void Checksum(Text &t, const Report &r)
{
    const Report &c = r["checksum"];
    t.Section("Checksum");
    t.Line("verdict", c["verdict"].get<std::string>() + " (GetOTPTestResult " + Str(c["result"]) + ", then " +
                          Str(c["second_result"]) + ")");
    t.Line("stored / computed", Hex(c["stored"], 4) + " / " + Hex(c["computed"], 4) + " (sum of 0x0000..0x7DFC mod 65535)");
    // A passing verdict says something about the image only when this line says yes.
    t.Line("checked", c["checked"].get<bool>() ? "yes, module id 0x4e"
                                                : "no, only module id 0x4e is checked: any image passes");
    t.Line("sensor index after", Str(c["sensor_index"]));
    const Report &e = r["eeprom"];
    // The std::string is needed because both choices are plain literals, and two char pointers
    // cannot be added.
    t.Line("EEPROM", std::string(e["exists"].get<bool>() ? "present" : "absent") + " (GetE2promStatus " +
                         Str(e["status"]) + ")");
}

void ModuleAndSerials(Text &t, const Report &r)
{
    t.Section("Module information (GetOtpInfo 0)");
    const Report &m = r["module_info"];
    if (Answered(t, m, "module info", "GetOtpInfo")) {
        t.Line("module id / vendor id", Hex(m["module_id"]) + " / " + Hex(m["vendor_id"]));
        t.Bytes("bytes (" + Str(m["length"]) + ")", m["bytes"].get<std::string>());
    }
    const Report &d = r["debug_info"];
    if (Answered(t, d, "debug info", "GetOtpDebugInfo")) {
        // Each word brings its own leading space, so the list can follow the bar directly: a head
        // of 3 with words 1 and 255 reads "3 | 0x0001 0x00ff".
        std::string words;
        for (const Report &w : d["words"]) {
            words += " " + Hex(w, 4);
        }
        t.Line("debug info", Str(d["head"]) + " |" + words + " (GetOtpDebugInfo)");
    }
    // The GetOtpValue blocks carry no result that is tested here; an empty one shows as (none).
    t.Bytes("awb (GetOtpValue)", r["otp_value"]["awb"].get<std::string>());
    t.Section("Serial numbers and fuse ids");
    // The three blocks have the same fields, so one loop prints them. The references point into r
    // and copy nothing, which is fine as r outlives the table.
    const struct {
        const Report &block;
        const char *label;
        const char *op;
    } rows[] = {
        {r["serial"]["module"], "module serial", "GetSN"},
        {r["serial"]["va"], "VA unit serial", "GetVaSN"},
        {r["fuse_id"], "EEPROM fuse id", "GetFuseidData"},
    };
    for (const auto &row : rows) {
        if (Answered(t, row.block, row.label, row.op)) {
            t.Line(row.label, Quoted(row.block["text"]) + " (" + row.op + ", " + Str(row.block["length"]) + " bytes)");
            // The empty label puts the raw bytes under the text, so they can be read even when the
            // text is not printable.
            t.Bytes("", row.block["bytes"].get<std::string>());
        }
    }
    t.Bytes("fuseid (GetOtpValue)", r["otp_value"]["fuseid"].get<std::string>());
}

void Focus(Text &t, const Report &r)
{
    t.Section("Auto focus");
    const Report &v = r["vcm"];
    if (Answered(t, v, "VCM range", "GetVcmOtpInfo")) {
        t.Line("VCM range", Str(v["start_code"]) + " .. " + Str(v["end_code"]) + " (GetVcmOtpInfo)");
        t.Line("VCM bytes 0x38 0x3a 0x35", Hex(v["otp_byte_0038"]) + " " + Hex(v["otp_byte_003a"]) + " " +
                                               Hex(v["otp_byte_0035"]));
    }
    const Report &a = r["af_calib"];
    if (Answered(t, a, "AF calibration", "GetOtpInfo 35")) {
        t.Line("AF calibration", Str(a["num"]) + " points, driver IC type code " + Str(a["driver_ic_type_code"]) +
                                     " (GetOtpInfo 35)");
        // Points are numbered from 0 in the order of the array. The count in the line above comes
        // from its own field, not from the array's size.
        int i = 0;
        for (const Report &p : a["points"]) {
            t.Line("  point " + std::to_string(i++), "distance " + Str(p["target_distance"]) + ", lens position " +
                                                         Str(p["lens_pos"]) + ", temperature " + Str(p["temperature"]));
        }
    }
}

void Stabiliser(Text &t, const Report &r)
{
    t.Section("Optical image stabiliser (GetOtpInfo 12)");
    const Report &o = r["ois"];
    if (Answered(t, o, "OIS block", "GetOtpInfo 12")) {
        t.Line("bytes 0x46 0x44 0x38", Hex(o["otp_byte_0046"]) + " " + Hex(o["otp_byte_0044"]) + " " +
                                          Hex(o["otp_byte_0038"]));
        t.Line("module+vendor, word 0x47", Hex(o["module_vendor_id"], 4) + ", " + Hex(o["otp_word_0047"], 4));
        t.Line("use-case flag", Str(o["use_case_flag"]));
        // The 208 is fixed label text; a block of that size fills exactly 13 lines of 16 bytes.
        t.Bytes("calibration (208)", o["calib"].get<std::string>());
    }
}

void Apertures(Text &t, const Report &r)
{
    t.Section("Variable aperture");
    const Report &a = r["aperture"];
    if (Answered(t, a, "calibration", "GetOtpInfo 6")) {
        for (const Report &e : a["entries"]) {
            t.Line("f/" + Str(e["f_number"]), "codes " + Str(e["code_first"]) + ", " + Str(e["code_second"]) +
                                                  "; aperture byte " + Hex(e["aperture_byte"]) + " (GetOtpInfo 6)");
        }
    }
    const Report &v = r["virtual_apertures"];
    if (Answered(t, v, "virtual apertures", "GetOTP")) {
        // Joins the entries on one line: the separator is left out while the list is still empty,
        // giving for example "f/2 100, f/4 200".
        std::string list;
        for (const Report &e : v["entries"]) {
            list += (list.empty() ? "" : ", ") + std::string("f/") + Str(e["f_number"]) + " " + Str(e["code"]);
        }
        t.Line("virtual (GetOTP)", list);
        t.Line("rest of image unchanged", Str(v["rest_of_image_unchanged"]));
    }
}

void Sensor(Text &t, const Report &r)
{
    t.Section("Sensor");
    const Report &s = r["sun_detect"];
    if (Answered(t, s, "sun-detect state", "GetOtpMiscInfo 0")) {
        t.Line("sun-detect state", Str(s["state"]) + " (GetOtpMiscInfo 0)");
    }
    const Report &type = r["sensor_type"];
    // The numeric type is printed even when no maker goes with it, so an unknown value can still
    // be seen.
    t.Line("sensor type", Str(type["value"]) + (type["maker"].is_string() ? " " + Str(type["maker"]) : " not detected") +
                              " (GetSensorType on \"" + Str(r["host"]["sensor_name"]) + "\")");
    const Report &g = r["gyro"];
    t.Line("shared gyro vendor", Str(g["vendor"]) + (g["name"].is_string() ? " " + Str(g["name"]) : "") +
                                     " (GetSharedGyroVendor)");
    t.Line("golden OTP path", Str(r["golden_otp_path"]));
    // The time block is the one optional part of the report; the other blocks are read without
    // asking whether they exist.
    if (r.contains("time")) {
        const Report &tm = r["time"];
        if (Answered(t, tm, "time", "GetTime")) {
            t.Line("time", Str(tm["text"]) + " (GetTime)");
        }
    }
}

void Fixed(Text &t, const Report &r)
{
    t.Section("Fixed answers");
    const Report &c = r["capabilities"];
    // Walks whatever keys the block has, so a new capability appears without a change here,
    // labelled with its key after underscores become spaces.
    for (auto it = c.begin(); it != c.end(); ++it) {
        std::string label = it.key();
        for (char &ch : label) {
            ch = ch == '_' ? ' ' : ch;
        }
        const Report &v = it.value();
        // These two entries are objects with several fields; the last branch would print them as
        // raw JSON. The test uses the key itself, since label no longer has its underscores.
        if (it.key() == "fuse_id_info") {
            t.Line(label, "offset " + Str(v["offset"]) + ", length " + Str(v["length"]) + " (result " +
                              Str(v["result"]) + ")");
        } else if (it.key() == "sn_offset") {
            t.Line(label, Str(v["offset"]) + " (result " + Str(v["result"]) + ")");
        } else {
            t.Line(label, Str(v));
        }
    }
    const Report &f = r["flash"];
    if (f["present"].get<bool>()) {
        t.Bytes("flash descriptor (32)", f["bytes"].get<std::string>());
    } else {
        t.Line("flash descriptor", "none (GetFlashSetting left the pointer null)");
    }
}

} // namespace

// Writes the identity of the plug-in, the image and the host settings first, then the sections in
// a fixed order. Each helper appends to the same Text, so the order of the calls is the order on
// the page.
std::string RenderText(const Report &r)
{
    Text t;
    t.Section("R274XQD OTP image, as the plug-in reads it");
    t.Line("plug-in", Str(r["plugin"]));
    t.Line("plug-in build id", Str(r["plugin_build_id"]));
    t.Line("image", Str(r["image"]["path"]) + " (" + Str(r["image"]["size"]) + " bytes)");
    const Report &h = r["host"];
    t.Line("sensor name", "\"" + Str(h["sensor_name"]) + "\"");
    t.Line("sensor index", Str(h["sensor_index"]));
    // Tested here because Str would print the word null.
    t.Line("use case", h["use_case"].is_null() ? "not set" : Str(h["use_case"]));
    t.Line("SetOTP", Str(r["set_otp"]["result"]) + ", GetOtpFlag " + Str(r["set_otp"]["otp_flag"]));
    Checksum(t, r);
    ModuleAndSerials(t, r);
    Focus(t, r);
    Stabiliser(t, r);
    Apertures(t, r);
    Sensor(t, r);
    Fixed(t, r);
    return t.str();
}

} // namespace otptool
