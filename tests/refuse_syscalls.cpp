// SPDX-License-Identifier: MIT
// Runs a program with chosen system calls failing, as a sandbox's seccomp
// filter makes them fail, to see what the program does when the kernel
// refuses. Linux only.
// Usage: refuse_syscalls ERROR SYSCALL[,SYSCALL...] PROGRAM [ARGUMENT...]
// ERROR is EPERM or ENOSYS. Exits 77 with a message where seccomp cannot be
// used, and 127 where PROGRAM cannot be started; PROGRAM is killed by
// SIGALRM after 30 seconds.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_I386;
#else
constexpr std::uint32_t native_arch = 0;
#endif

struct Syscall {
    std::string_view name;
    long number; // -1: this architecture has no such call
};

// Every call a program could wait with. Not every architecture has all
// (arm64 has no poll, select or epoll_wait; only 32-bit ones have the
// _time64 calls): a call that does not exist here needs no filter.
constexpr long absent = -1;
constexpr Syscall known_syscalls[] = {
    {"clock_nanosleep", SYS_clock_nanosleep},
    {"nanosleep", SYS_nanosleep},
    {"ppoll", SYS_ppoll},
    {"pselect6", SYS_pselect6},
    {"epoll_pwait", SYS_epoll_pwait},
#if defined(SYS_poll)
    {"poll", SYS_poll},
#else
    {"poll", absent},
#endif
#if defined(SYS_select)
    {"select", SYS_select},
#else
    {"select", absent},
#endif
#if defined(SYS_epoll_wait)
    {"epoll_wait", SYS_epoll_wait},
#else
    {"epoll_wait", absent},
#endif
#if defined(SYS_clock_nanosleep_time64)
    {"clock_nanosleep_time64", SYS_clock_nanosleep_time64},
    {"ppoll_time64", SYS_ppoll_time64},
    {"pselect6_time64", SYS_pselect6_time64},
#else
    {"clock_nanosleep_time64", absent},
    {"ppoll_time64", absent},
    {"pselect6_time64", absent},
#endif
};

int usage(const char* why) {
    std::fprintf(stderr,
                 "refuse_syscalls: %s\n"
                 "usage: refuse_syscalls EPERM|ENOSYS SYSCALL[,SYSCALL...] PROGRAM [ARGUMENT...]\n",
                 why);
    return 2;
}

int unavailable(const char* why) {
    std::fprintf(stderr, "refuse_syscalls: seccomp unavailable: %s\n", why);
    return 77;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return usage("too few arguments");
    }
    const std::string_view error_name = argv[1];
    const std::uint32_t error = error_name == "EPERM" ? EPERM : error_name == "ENOSYS" ? ENOSYS : 0;
    if (error == 0) {
        return usage("ERROR is EPERM or ENOSYS");
    }
    if (native_arch == 0) {
        return unavailable("no filter for this architecture");
    }

    // Calls of another architecture (an x86-64 process can make i386 ones)
    // are let through: the program under test makes native calls only.
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    const std::string_view names = argv[2];
    for (std::size_t start = 0; start <= names.size();) {
        std::size_t end = names.find(',', start);
        if (end == std::string_view::npos) {
            end = names.size();
        }
        const std::string_view name = names.substr(start, end - start);
        const Syscall* found = nullptr;
        for (const Syscall& known : known_syscalls) {
            if (known.name == name) {
                found = &known;
            }
        }
        if (found == nullptr) {
            return usage("unknown system call name");
        }
        if (found->number != absent) {
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                                      static_cast<std::uint32_t>(found->number), 0, 1));
            filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error));
        }
        start = end + 1;
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

    const sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    // Without no_new_privs only a privileged process may install a filter.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        return unavailable(std::strerror(errno));
    }
    // The alarm outlives exec: a program that never ends is killed by it,
    // so that a test fails instead of waiting for days.
    alarm(30);
    execv(argv[3], argv + 3);
    std::fprintf(stderr, "refuse_syscalls: cannot start %s: %s\n", argv[3], std::strerror(errno));
    return 127;
}
