# SPDX-License-Identifier: MIT
# The checks' own framework: what a check says of each case, how it ends, and
# what it may leave out. It keeps two counters of its own, which its
# functions alone change (and launchers.sh's, which add to not_run): failures, the cases that failed, and not_run, what
# the check could not run, and why, and what would run it (it goes on with
# the rest, so that a failure elsewhere is not hidden behind a skip).
# shellcheck shell=bash

failures=0
not_run=()
# What runs a part that only root can: the test command as root, which
# makes the user and the locale that such parts need, too.
# shellcheck disable=SC2034 # for the checks
as_root="as root: bash tests/run_all.sh"

# fail MESSAGE...: says what failed and counts it, for a check that goes on
# to its end and then exits with ((failures == 0)).
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# skip MESSAGE...: exits 77, which CTest reports as skipped, saying why.
skip() {
    echo "skipped: $*"
    exit 77
}

# need HINT TOOL...: where a TOOL is missing, skips, saying so and HINT,
# how to install them.
need() {
    local hint=$1 tool
    shift
    for tool; do
        command -v "$tool" >/dev/null || skip "$tool is missing ($hint)"
    done
}

# end_check MESSAGE: exits 1 after a failure; then 77, saying why, where a
# part could not run (the parts apart, in the one line that the test
# command shows of it); otherwise prints MESSAGE.
end_check() {
    ((failures == 0)) || exit 1
    local parts
    parts=$(printf ' / %s' "${not_run[@]}")
    ((${#not_run[@]} == 0)) || skip "${parts# / }"
    echo "$1"
}

# check_program NAME COMMAND...: runs the program that COMMAND starts (a
# launcher and its options, then the program) with no argument, 0, a count
# whose thousandfold wraps to 704 ms, and 1, and checks status, output and
# the wait: never shorter than asked, and not far longer.
check_program() {
    local name=$1 arguments want_status want_output least most started ms output status
    shift
    while IFS='|' read -r arguments want_status want_output least most; do
        started=${EPOCHREALTIME//[!0-9]/}
        # shellcheck disable=SC2086 # no argument, or one
        output=$(timeout 20 "$@" $arguments 2>&1) && status=0 || status=$?
        ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
        if [[ $status != "$want_status" || $output != "$want_output" ]] || ((ms < least || ms >= most)); then
            fail "$name: delay $arguments: status $status, output [$output], $ms ms;" \
                "expected status $want_status, output [$want_output], $least to $most ms"
        else
            echo "$name: delay $arguments: status $status, $ms ms"
        fi
    done <<'TABLE'
|1|usage: delay SECONDS|0|10000
0|0||0|10000
4294968|0||704|10000
1|0||1000|10000
TABLE
}

# tampered FILE COPY: COPY, FILE with its middle byte changed.
tampered() {
    local size byte
    cp "$1" "$2"
    size=$(stat -c %s "$2")
    byte=$(od -An -tu1 -j $((size / 2)) -N1 "$2")
    printf '%b' "\\$(printf %03o $(((byte + 1) % 256)))" | dd of="$2" bs=1 seek=$((size / 2)) conv=notrunc status=none
}

# signature_holds NAME FILE VERIFY...: that the command VERIFY, given FILE
# last, accepts FILE's signature, and refuses it on a copy of FILE with one
# byte changed; each verdict in VERIFY's own last line.
signature_holds() {
    local name=$1 file=$2 scratch
    shift 2
    scratch=$(mktemp -d)
    if "$@" "$file" >"$scratch/verified" 2>&1; then
        echo "$name: $(tail -n 1 "$scratch/verified")"
    else
        cat "$scratch/verified"
        fail "$name: its signature is refused"
    fi
    tampered "$file" "$scratch/tampered-${file##*/}"
    if "$@" "$scratch/tampered-${file##*/}" >"$scratch/verified" 2>&1; then
        fail "$name: a copy with one byte changed is accepted: $(tail -n 1 "$scratch/verified")"
    else
        echo "$name, one byte changed: $(grep -v '^$' "$scratch/verified" | tail -n 1)"
    fi
    rm -r "$scratch"
}

# in_background STATUS COMMAND...: COMMAND in the background, its process
# id in background, its status written to the file STATUS as it ends;
# status_of reads it. A check forks on after such a job has ended, and bash
# forgets the status of an ended job once it hands its process id to a new
# child (the ids wrap within a check on a busy machine: pid_max is 32768
# here), so that wait would say "not a child" of a job that passed.
in_background() {
    local file=$1
    shift
    rm -f "$file"
    # shellcheck disable=SC2064 # the file, now
    (trap "echo \$? >'$file'" EXIT && "$@") &
    # shellcheck disable=SC2034 # the caller's
    background=$!
}

# status_of PID STATUS: sets job_status to the status of in_background's
# job PID, once it has ended, from its file STATUS; 143 where it wrote none
# (it was stopped). Not in a command substitution, whose shell has no
# child to wait for.
status_of() {
    wait "$1" 2>/dev/null || true
    # shellcheck disable=SC2034 # the caller's
    job_status=$(cat "$2" 2>/dev/null) || job_status=143
    [[ -n $job_status ]] || job_status=143
}

# stop_background PID: stops in_background's job PID and what it runs.
stop_background() {
    pkill -TERM -P "$1" 2>/dev/null || true
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# unmount_left FOLDER: unmounts what was left mounted below FOLDER (a root
# that mmdebstrap made), saying each; status 1 where anything was.
unmount_left() {
    local left status=0
    while read -r left; do
        [[ -n $left ]] || continue
        echo "FAIL: left mounted: $left"
        umount -l "$left" || true
        status=1
    done <<<"$(findmnt -rn -o TARGET | awk -v below="$1/" 'index($0, below) == 1' | sort -r)"
    return "$status"
}
