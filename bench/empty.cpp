// SPDX-License-Identifier: MIT
// A program that does nothing, linked as the static program is: the floor
// of what a program costs on that C library, which bench/run_bench.py holds
// delay to.
int main() { return 0; }
