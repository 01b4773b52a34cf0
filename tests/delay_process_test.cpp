// SPDX-License-Identifier: MIT
// Runs the built executable as a real process. DELAY_COMMAND names it;
// DELAY_LAUNCHER, when set, runs it through a launcher such as qemu-user: a
// program and its options, separated by spaces.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using std::chrono::duration;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Child {
    pid_t pid;
    int out;
    int err;
    steady_clock::time_point started;
};

struct Outcome {
    int status;
    std::string out;
    std::string err;
    double seconds;
    double cpu_seconds;
};

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

const std::string program = env_or("DELAY_COMMAND", "");
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    std::size_t end = 0;
    while (true) {
        const std::size_t begin = text.find_first_not_of(' ', end);
        if (begin == std::string::npos) {
            return found;
        }
        end = text.find(' ', begin);
        found.push_back(text.substr(begin, end - begin));
    }
}

const std::vector<std::string> launcher = words(env_or("DELAY_LAUNCHER", ""));
// What a process may take beyond its wait: starting and ending it, which
// under an emulator such as qemu-user takes longer, the more so on a busy
// machine.
const double slack = launcher.empty() ? 0.9 : 3.0;

// Ends the whole test run: without a child of our own there is no pid that
// the tests may signal or wait for (-1 would mean every process we may
// signal).
[[noreturn]] void stop(const std::string& why) {
    std::fprintf(stderr, "delay_process_test: %s\n", why.c_str());
    std::exit(2);
}

void open_pipe(int ends[2]) {
    if (pipe(ends) != 0 || fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        stop(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
}

// Starts `path` with exactly these argv entries (no program name is added:
// the caller gives argv[0] too, or none at all), in this process's
// environment with the NAME=VALUE entries of `environment` in place of any
// of the same names.
Child start_raw(const std::string& path, const std::vector<std::string>& argv_entries,
                const std::vector<std::string>& environment = {}) {
    if (program.empty()) {
        stop("DELAY_COMMAND does not name the program to test");
    }
    std::vector<char*> argv;
    for (const std::string& entry : argv_entries) {
        argv.push_back(const_cast<char*>(entry.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view name(*entry, std::strcspn(*entry, "="));
        bool replaced = false;
        for (const std::string& given : environment) {
            replaced = replaced || given.compare(0, name.size() + 1, std::string(name) + "=") == 0;
        }
        if (!replaced) {
            envp.push_back(*entry);
        }
    }
    for (const std::string& given : environment) {
        envp.push_back(const_cast<char*>(given.c_str()));
    }
    envp.push_back(nullptr);

    int out[2];
    int err[2];
    open_pipe(out);
    open_pipe(err);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    Child child{0, out[0], err[0], steady_clock::now()};
    const int error =
        posix_spawn(&child.pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (error != 0 || child.pid <= 0) {
        stop("cannot start " + path + ": " + std::strerror(error));
    }
    return child;
}

Child start_raw(const std::vector<std::string>& argv_entries) {
    return start_raw(launcher.empty() ? program : launcher.front(), argv_entries);
}

Child start(const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = launcher;
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return start_raw(launcher.empty() ? program : launcher.front(), argv, environment);
}

// Reads what is left in a pipe without blocking: a helper process that
// outlives the child (Wine's server) might hold the write end open.
std::string drain(int fd) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return text;
}

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

Outcome finish(const Child& child) {
    int status = 0;
    rusage usage{};
    EXPECT_EQ(wait4(child.pid, &status, 0, &usage), child.pid);
    const duration<double> elapsed = steady_clock::now() - child.started;
    return {status, drain(child.out), drain(child.err), elapsed.count(),
            seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)};
}

// Asks without reaping: a reaped child's pid may already be another
// process's by the time the caller signals it.
bool still_running(const Child& child) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

void expect_silent_success(const Outcome& outcome) {
    EXPECT_TRUE(WIFEXITED(outcome.status));
    EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
}

TEST(DelayProcess, ArgumentsWithoutACountEndAtOnceAndSilently) {
    const std::vector<std::vector<std::string>> runs = {
        {"0"}, {""}, {"abc"}, {"-0"}, {"0", "7", "-1", "x"}, {"", "5"}, {"+", "3"},
    };
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const Outcome outcome = finish(start(arguments));
        expect_silent_success(outcome);
        EXPECT_LT(outcome.seconds, slack);
    }
}

TEST(DelayProcess, WaitsTheGivenWholeSecondsWithoutSpinning) {
    const std::vector<std::pair<std::vector<std::string>, double>> runs = {
        {{"1"}, 1.0},
        {{"2"}, 2.0},
        {{" +1.5e3 seconds", "9"}, 1.0},
    };
    for (const auto& [arguments, wait] : runs) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const Outcome outcome = finish(start(arguments));
        expect_silent_success(outcome);
        EXPECT_GE(outcome.seconds, wait);
        EXPECT_LT(outcome.seconds, wait + slack);
        // A busy wait would burn about as much CPU time as it waits.
        EXPECT_LT(outcome.cpu_seconds, 0.25 * wait);
    }
}

TEST(DelayProcess, NegativeCountWaitsLong) {
    const Child child = start({"-1"});
    std::this_thread::sleep_for(1s + std::chrono::duration<double>(slack));
    EXPECT_TRUE(still_running(child));
    kill(child.pid, SIGKILL);
    const Outcome outcome = finish(child);
    EXPECT_TRUE(WIFSIGNALED(outcome.status));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
}

TEST(DelayProcess, WithoutArgumentPrintsUsage) {
    const Outcome outcome = finish(start({}));
    EXPECT_TRUE(WIFEXITED(outcome.status));
    EXPECT_EQ(WEXITSTATUS(outcome.status), 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "usage: delay SECONDS\n");
}

TEST(DelayPosixProcess, EmptyArgumentVectorPrintsUsage) {
    const Outcome outcome = finish(start_raw({}));
    EXPECT_TRUE(WIFEXITED(outcome.status));
    EXPECT_EQ(WEXITSTATUS(outcome.status), 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "usage: delay SECONDS\n");
}

#if defined(DELAY_LIBFAKETIME)
const std::string libfaketime = DELAY_LIBFAKETIME;
#else
const std::string libfaketime;
#endif

// The wait follows the monotonic clock: a wall clock that is set or runs
// fast (by hand, or NTP stepping it) neither shortens nor stretches it.
// libfaketime, preloaded, makes the program's wall clock run ten times as
// fast, and its monotonic clock reads as it is: a wait that followed the
// wall clock would end after 0.2 s. (It rewrites a sleep toward a monotonic
// deadline too, which the kernel then refuses: the wait goes on with poll
// toward the same deadline, and libfaketime shortens each poll, so the
// program polls more often, but ends when the monotonic clock says.) It
// cannot be preloaded into a static program or one run under an emulator,
// where this test is not registered.
TEST(DelayPosixProcess, FollowsTheMonotonicClockNotTheWallClock) {
    if (libfaketime.empty()) {
        GTEST_SKIP() << "libfaketime not found (install faketime)";
    }
    // AddressSanitizer's runtime would refuse to come after it.
    const std::string asan_options = env_or("ASAN_OPTIONS", "");
    const Outcome outcome = finish(start(
        {"2"}, {"LD_PRELOAD=" + libfaketime, "FAKETIME=+0 x10", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                "ASAN_OPTIONS=" + asan_options + ":verify_asan_link_order=0"}));
    // Standard error is empty only where the library was preloaded.
    expect_silent_success(outcome);
    EXPECT_GE(outcome.seconds, 2.0);
    EXPECT_LT(outcome.seconds, 2.0 + slack);
}

TEST(DelayPosixProcess, InterruptEndsTheWaitBySignal) {
    const Child child = start({"5"});
    std::this_thread::sleep_for(300ms);
    kill(child.pid, SIGINT);
    const Outcome outcome = finish(child);
    ASSERT_TRUE(WIFSIGNALED(outcome.status));
    EXPECT_EQ(WTERMSIG(outcome.status), SIGINT);
    EXPECT_LT(outcome.seconds, 5.0);
}

// The first moment the child is seen asleep, as Linux's /proc tells: it took
// its deadline before then. A stop before then would only delay the start
// of the wait, and under an emulator starting can take longer than any fixed
// allowance. Without /proc, the moment it was started stands for it.
steady_clock::time_point wait_until_asleep(const Child& child) {
    const std::string wchan = "/proc/" + std::to_string(child.pid) + "/wchan";
    while (steady_clock::now() < child.started + 10s) {
        std::FILE* file = std::fopen(wchan.c_str(), "r");
        if (file == nullptr) {
            return child.started;
        }
        char name[64] = {};
        const bool read = std::fgets(name, sizeof name, file) != nullptr;
        static_cast<void>(std::fclose(file));
        if (read && std::strstr(name, "nanosleep") != nullptr) {
            return steady_clock::now();
        }
        std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "delay was never seen asleep in its first 10 s";
    return steady_clock::now();
}

TEST(DelayPosixProcess, StopAndContinueKeepTheDeadline) {
    // Continued before the deadline: the wait still runs to its end.
    // Continued after it: the wait ends at once, neither starting over (4.5 s)
    // nor adding the time it was stopped (4 s).
    const std::vector<std::pair<duration<double>, duration<double>>> stops = {
        {300ms, 800ms},
        {500ms, 2500ms},
    };
    for (const auto& [stop_at, continue_at] : stops) {
        const Child child = start({"2"});
        const steady_clock::time_point asleep = wait_until_asleep(child);
        std::this_thread::sleep_until(asleep + stop_at);
        kill(child.pid, SIGSTOP);
        std::this_thread::sleep_until(asleep + continue_at);
        kill(child.pid, SIGCONT);
        const Outcome outcome = finish(child);
        expect_silent_success(outcome);
        const double asleep_at = duration<double>(asleep - child.started).count();
        EXPECT_GE(outcome.seconds, 2.0);
        EXPECT_LT(outcome.seconds, asleep_at + std::max(2.0, continue_at.count()) + slack);
    }
}

// A run under the helper that makes the named system calls fail with an
// error, as a sandbox's seccomp filter does. Where the helper cannot filter
// here, `ran` is false and `why` says why.
struct Refused {
    bool ran;
    Outcome outcome;
    std::string why;
};

#if defined(DELAY_REFUSE_SYSCALLS)
const std::string refuse_helper = DELAY_REFUSE_SYSCALLS;
#else
const std::string refuse_helper;
#endif
const std::string sleeps = "clock_nanosleep,clock_nanosleep_time64,nanosleep";
const std::string every_wait = "clock_nanosleep,clock_nanosleep_time64,nanosleep,poll,ppoll,"
                               "ppoll_time64,select,pselect6,pselect6_time64,epoll_wait,"
                               "epoll_pwait";

Refused run_refusing(const std::string& error, const std::string& syscalls,
                     const std::vector<std::string>& arguments) {
    if (refuse_helper.empty()) {
        return {false, {}, "no seccomp helper: it is built on Linux only"};
    }
    std::vector<std::string> argv = {refuse_helper, error, syscalls, program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Outcome outcome = finish(start_raw(refuse_helper, argv));
    constexpr int unavailable = 77;
    if (WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == unavailable) {
        return {false, outcome, outcome.err};
    }
    return {true, outcome, ""};
}

TEST(DelayPosixProcess, WaitsInFullWhenTheSleepsAreRefused) {
    for (const char* error : {"EPERM", "ENOSYS"}) {
        SCOPED_TRACE(error);
        const Refused refused = run_refusing(error, sleeps, {"2"});
        if (!refused.ran) {
            GTEST_SKIP() << refused.why;
        }
        expect_silent_success(refused.outcome);
        EXPECT_GE(refused.outcome.seconds, 2.0);
        EXPECT_LT(refused.outcome.seconds, 2.0 + slack);
        EXPECT_LT(refused.outcome.cpu_seconds, 0.5);
    }
}

TEST(DelayPosixProcess, SaysSoWhenNoWaitIsPossible) {
    const std::vector<std::pair<std::string, int>> errors = {{"EPERM", EPERM}, {"ENOSYS", ENOSYS}};
    for (const auto& [name, error] : errors) {
        // A long wait as much as a short one: neither may end with status 0.
        for (const char* seconds : {"2", "-1"}) {
            SCOPED_TRACE(name + " " + seconds);
            const Refused refused = run_refusing(name, every_wait, {seconds});
            if (!refused.ran) {
                GTEST_SKIP() << refused.why;
            }
            const Outcome& outcome = refused.outcome;
            EXPECT_TRUE(WIFEXITED(outcome.status));
            EXPECT_EQ(WEXITSTATUS(outcome.status), 2);
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(outcome.err,
                      std::string("delay: cannot wait: ") + std::strerror(error) + "\n");
            EXPECT_LT(outcome.seconds, slack);
        }
    }
    // No wait asked for, none needed.
    const Refused refused = run_refusing("EPERM", every_wait, {"0"});
    if (!refused.ran) {
        GTEST_SKIP() << refused.why;
    }
    expect_silent_success(refused.outcome);
}

} // namespace
