// What checking a batch of OTP dumps costs beside only reading them: the
// same files through `cat FILES > /dev/null`, `otp-inspect --check FILES
// > /dev/null` and the line's whole command, `otp-inspect --check --golden
// GOLDEN --report PAGE FILES > /dev/null`, each a real process, on one core
// (all pinned to the same core, one worker), on two cores when a second is
// given (two workers, as on a two-core CI machine) and on all the cores this
// may use (one worker per core).
//
// usage: check_bench [benchmark flags] LIST GOLDEN CORE [CORE2]
//   LIST    a file with one dump path per line (bench/check_throughput.sh
//           forges them); GOLDEN the golden image; CORE the core of the
//           one-core runs, CORE and CORE2 those of the two-core runs.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_files;

// Runs argv with standard input and output on /dev/null, on `cores` only
// when there are any; returns the exit status or -1.
int Run(const std::vector<std::string> &args, const std::vector<int> &cores)
{
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!cores.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int c : cores) {
                CPU_SET(c, &set);
            }
            sched_setaffinity(0, sizeof(set), &set);
        }
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

void Batch(benchmark::State &state, std::vector<std::string> command, const std::vector<int> &cores)
{
    command.insert(command.end(), g_files.begin(), g_files.end());
    for (auto _ : state) {
        const int rc = Run(command, cores);
        if (rc != 0) {
            state.SkipWithError(("exit status " + std::to_string(rc) + " from " + command[0]).c_str());
            break;
        }
    }
    state.counters["files"] = static_cast<double>(g_files.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_files.size()));
}

void Register(const std::string &name, std::vector<std::string> command, std::vector<int> cores)
{
    benchmark::RegisterBenchmark(name.c_str(), [command, cores](benchmark::State &s) { Batch(s, command, cores); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: check_bench [benchmark flags] LIST GOLDEN CORE [CORE2]\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);) {
        if (!line.empty()) {
            g_files.push_back(line);
        }
    }
    const std::string golden = argv[2];
    const int core = std::atoi(argv[3]);
    if (g_files.empty()) {
        std::fprintf(stderr, "check_bench: no files listed in %s\n", argv[1]);
        return 2;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    const std::string cores = std::to_string(CPU_COUNT(&set));
    // The page goes to a scratch file beside the list, removed at the end.
    const std::string page = std::string(argv[1]) + ".bench.html";
    const auto full = [&](const std::string &jobs) {
        return std::vector<std::string>{OTP_INSPECT_EXE, "--check", "--jobs", jobs, "--golden", golden, "--report",
                                        page, "--"};
    };
    Register("cat/one_core", {"cat", "--"}, {core});
    Register("check/one_core", {OTP_INSPECT_EXE, "--check", "--jobs", "1", "--"}, {core});
    Register("full/one_core", full("1"), {core});
    if (argc == 5) {
        const std::vector<int> two = {core, std::atoi(argv[4])};
        Register("cat/two_cores", {"cat", "--"}, two);
        Register("check/two_cores", {OTP_INSPECT_EXE, "--check", "--jobs", "2", "--"}, two);
        Register("full/two_cores", full("2"), two);
    }
    Register("cat/all_cores", {"cat", "--"}, {});
    Register("check/all_cores", {OTP_INSPECT_EXE, "--check", "--jobs", cores, "--"}, {});
    Register("full/all_cores", full(cores), {});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(page.c_str());
    return 0;
}
