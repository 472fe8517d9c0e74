// Test helper: runs the built tools as a user does (through the emulator in
// cross builds) and hands back exit status, standard output and error.
#ifndef OTPTOOL_TOOL_RUNNER_H
#define OTPTOOL_TOOL_RUNNER_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace otptest {

struct ToolRun {
    int exitCode = -1; // -1: killed by a signal or not run
    std::string out;
    std::string err;
};

inline std::string ShellQuote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

inline std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A private scratch directory, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/otptool-test-XXXXXX";
        const char *d = mkdtemp(tmpl);
        path_ = d != nullptr ? d : "";
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            const std::string cmd = "rm -rf " + ShellQuote(path_);
            if (std::system(cmd.c_str()) != 0) {
                std::fprintf(stderr, "could not remove %s\n", path_.c_str());
            }
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string File(const std::string &name) const { return path_ + "/" + name; }
    std::string Write(const std::string &name, const std::string &content) const
    {
        std::ofstream(File(name), std::ios::binary) << content;
        return File(name);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// How a run differs from a plain one.
struct RunOptions {
    std::string setup;            // shell commands first ("ulimit -n 16;")
    std::vector<std::string> env; // NAME=value
    int seconds = 0;              // killed after this long; 0: never
};

// `exe` with `args` (each quoted), stdin from `input` when not empty,
// stdout into `output` when not empty (then `out` stays empty), the
// environment variable HILOG_STUB_STDERR removed so output is what the
// options alone ask for.
inline ToolRun RunTool(const std::string &exe, const std::vector<std::string> &args, const std::string &input = "",
                       const std::string &output = "", const RunOptions &how = {})
{
    TempDir io;
    // The limits of `setup` come after the redirections: a shell needs
    // descriptors of its own to make them.
    std::string cmd = how.setup + " exec env -u HILOG_STUB_STDERR ";
    for (const std::string &e : how.env) {
        cmd += ShellQuote(e) + " ";
    }
    if (how.seconds > 0) {
        cmd += "timeout -s KILL " + std::to_string(how.seconds) + " ";
    }
    cmd += OTP_TOOL_EMULATOR;
    cmd += " " + ShellQuote(exe);
    for (const std::string &a : args) {
        cmd += " " + ShellQuote(a);
    }
    cmd = "(" + cmd + ") <" + ShellQuote(input.empty() ? "/dev/null" : input);
    cmd += " >" + ShellQuote(output.empty() ? io.File("out") : output) + " 2>" + ShellQuote(io.File("err"));
    ToolRun r;
    const int status = std::system(cmd.c_str());
    // The shell reports a child killed by signal N as 128 + N.
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) < 128) {
        r.exitCode = WEXITSTATUS(status);
    }
    r.out = Slurp(io.File("out"));
    r.err = Slurp(io.File("err"));
    return r;
}

inline ToolRun Inspect(const std::vector<std::string> &args, const std::string &input = "",
                       const std::string &output = "", const RunOptions &how = {})
{
    return RunTool(OTP_INSPECT_EXE, args, input, output, how);
}

inline ToolRun Forge(const std::vector<std::string> &args, const std::string &input = "",
                     const std::string &output = "", const RunOptions &how = {})
{
    return RunTool(OTP_FORGE_EXE, args, input, output, how);
}

// The JSON report of otp-inspect on `image`, or a null value (with the
// reason in `why`) when the tool did not produce one.
inline nlohmann::json InspectJson(const std::string &image, std::string &why,
                                  const std::vector<std::string> &extra = {})
{
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(image);
    const ToolRun r = Inspect(args);
    if (r.exitCode != 0) {
        why = "otp-inspect exit " + std::to_string(r.exitCode) + ": " + r.err;
        return nullptr;
    }
    try {
        return nlohmann::json::parse(r.out);
    } catch (const std::exception &e) {
        why = std::string("report is not JSON: ") + e.what();
        return nullptr;
    }
}

} // namespace otptest

#endif
