// System-call traces of commands run inside a sandbox: which files a run opened, and how.
#pragma once

#include "sandbox.h"

#include <string>
#include <vector>

// Runs argv inside the sandbox under strace, which writes every open call (open, openat,
// openat2) of the command and of every process it starts to `log`, a sandbox path in a
// folder that exists. The command's own output and status come back as from Sandbox::run;
// the sanitizers' leak check, which cannot work under a tracer, is off for it.
RunResult tracedRun(const Sandbox& box, const std::vector<std::string>& argv, const std::string& log);

// The lines of a strace log whose call opens exactly `path` (the path in quotes, as
// strace writes it).
std::vector<std::string> opensOf(const std::string& log, const std::string& path);

// Empty when strace can trace a command inside a sandbox here, else why not. Checked once.
std::string tracingProblem();

// Like requireSandbox, for a test that needs strace inside the sandbox; call it after that.
#define requireTracing() requireNoProblem(tracingProblem(), "strace", "tracing")
