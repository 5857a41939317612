// System-call traces of commands run inside a sandbox: which files a run opened, and how.
#include "syscall_trace.h"

#include <sstream>
#include <unistd.h>

namespace {

const char* const strace = "/usr/bin/strace";

} // namespace

RunResult tracedRun(const Sandbox& box, const std::vector<std::string>& argv, const std::string& log)
{
    // The leak check stops at exit with a fatal error in a traced process, so only the
    // traced command goes without it (ASAN_OPTIONS does nothing in a build without the
    // sanitizers); every run that is not traced keeps it.
    std::vector<std::string> traced = {strace, "-f", "-e", "trace=open,openat,openat2", "-o", log,
                                       "-E", "ASAN_OPTIONS=" + asanOptionsWith("detect_leaks=0")};
    traced.insert(traced.end(), argv.begin(), argv.end());
    return box.run(traced);
}

std::vector<std::string> opensOf(const std::string& log, const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream stream(log);
    const std::string quoted = "\"" + path + "\"";
    for (std::string line; std::getline(stream, line);) {
        if (line.find(quoted) != std::string::npos && line.find("open") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

std::string tracingProblem()
{
    static const std::string problem = [] {
        if (access(strace, X_OK) != 0)
            return std::string("strace is not installed");
        try {
            Sandbox probe;
            probe.dir("/trace");
            const RunResult result = tracedRun(probe, {"/usr/bin/cat", "/etc/passwd"}, "/trace/log");
            if (result.status != 0 || opensOf(probe.read("/trace/log"), "/etc/passwd").empty())
                return "strace cannot trace inside the sandbox: " + result.err;
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string();
    }();
    return problem;
}
