// SPDX-License-Identifier: MIT
#include "run_delay.hpp"

// Passes the arguments to run_delay, whose result becomes the exit status.
int main(int argc, char** argv, char** envp) {
    return run_delay(argc, argv, envp);
}
