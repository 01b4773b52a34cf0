#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/build-release.sh builds no release that mixes uncommitted changes
# with the commit: in a clone with a changed file, staged or not, it says so
# in one line on standard error and exits 2 before building anything, as it
# does on wrong use (an unknown option, two checkouts, a folder that is
# missing or outside git). Files that git does not track are no part of a release
# and do not stop it, and --uncommitted builds the changes, from a commit of
# the working tree that git stash makes, not from HEAD. A table of platforms
# (tools/platforms.toml) that breaks its rules is refused by its reader in
# one line naming it and the place, with status 2, before anything is
# built. Signing keys are taken all or none, each tried first: a key alone,
# a key not in the keyring, an OpenPGP key expired, revoked or asking for a
# passphrase, a certificate expired or not yet valid, a private key with a
# passphrase, a certificate with another's private key (a file's or a
# token's), a token that refuses the PIN, a key in no token, or keys beside
# a release to paste the signatures of are refused in one line, naming the
# reason, with status 2 too; a token's key with its PIN passes them all.
# With --leave-out-missing, a packer off the PATH leaves out the files of its
# kind and those made from them, each in one line, and nothing else; without
# it, nothing is left out. A job that fails while the others run (stand-in
# kinds) has its log shown and one line saying so; the others, and all that
# they started, are stopped, and each job started has its kind's stop run.
# A stand-in for cmake first on the PATH records how it is called and fails,
# so that a build started ends at once.
# Usage: check_build_release_usage.sh CHECKOUT
set -euo pipefail
checkout=$(git -C "$1" rev-parse --show-toplevel)
source "$(dirname "$0")/../../tools/lib/checks.sh"
source "$(dirname "$0")/../../tools/lib/facts.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1

mkdir "$work/bin"
printf '#!/bin/sh\necho "cmake $*" >>"%s"\nexit 1\n' "$work/commands" >"$work/bin/cmake"
chmod +x "$work/bin/cmake"

edited() { echo '// edited' >>"$1/src/run_delay.cpp"; }
staged() { edited "$1" && git -C "$1" add src/run_delay.cpp; }
untracked() { touch "$1/notes.txt"; }
clean() { :; }
# The table broken in its first two kinds, whatever they are: a section
# left unclosed, a kind that has no folder, a kind that packs a program the
# table has not, and the second kind making the first file of the first.
table=$checkout/tools/platforms.toml
read -r first first_line second second_line <<<"$(awk -F '[][.]' '/^\[kinds\.[a-z]+\]$/ {
    printf "%s %d ", $3, NR; if (++n == 2) exit }' "$table")"
first_file=$(python3 "$checkout/tools/platforms.py" facts | awk -F '\t' 'NR == 2 { print $1 }')
table_edited() { sed -i "$2" "$1/tools/platforms.toml"; }
unclosed() { table_edited "$1" "${first_line}s/]\$//"; }
unknown_kind() { table_edited "$1" "${first_line}s/.*/[kinds.solaris]/"; }
unknown_program() { table_edited "$1" "$first_line,\$s/^programs = \[/programs = [\"nowhere\", /"; }
two_kinds_one_file() { table_edited "$1" "$second_line,\$s/^artefact = .*/artefact = \"$first_file\"/"; }
beside() { mkdir "$1.plain"; }

# Throwaway keys, and a private key that is not the certificate's.
bash "$(dirname "$0")/make_signing_keys.sh" "$work/keys"
# gpg starts an agent for each home it reads, which would outlive the check.
end() {
    local home
    for home in "$work" "$work/keys/gnupg" "$work/more"; do
        GNUPGHOME=$home gpgconf --kill all 2>/dev/null || true
    done
    rm -rf "$work"
}
trap end EXIT
openssl genpkey -algorithm ed25519 -out "$work/other.key" 2>/dev/null
key=$(cat "$work/keys/fingerprint")
keys="GNUPGHOME=$work/keys/gnupg DELAY_SIGNING_KEY=$key DELAY_CODESIGN_CERT=$work/keys/codesign.pem"
uri=$(cat "$work/keys/codesign.uri")
token="SOFTHSM2_CONF=$work/keys/softhsm2.conf DELAY_PKCS11_MODULE=$(cat "$work/keys/module")"
echo wrong >"$work/wrong-pin"
# OpenPGP keys in a keyring of their own: one that expired in 2020, one
# revoked, one with a passphrase (given through a pipe), which the agent
# forgets when it stops.
mkdir -m 0700 "$work/more"
more() {
    GNUPGHOME=$work/more gpg --batch --quiet --pinentry-mode loopback "$@" 2>/dev/null
    GNUPGHOME=$work/more gpg --batch --with-colons --list-keys | awk -F : '$1 == "fpr" { f = $10 } END { print f }'
}
expired=$(more --faked-system-time 1577836800! --passphrase '' --quick-generate-key expired@delay.invalid rsa2048 sign 1d)
revoked=$(more --passphrase '' --quick-generate-key revoked@delay.invalid rsa2048 sign never)
sed 's/^://' "$work/more/openpgp-revocs.d/$revoked.rev" | GNUPGHOME=$work/more gpg --batch --quiet --import 2>/dev/null
locked=$(printf throwaway | more --passphrase-fd 0 --quick-generate-key locked@delay.invalid rsa2048 sign never)
GNUPGHOME=$work/more gpgconf --kill all
# Certificates that expired in 2020, and that hold from next year on; a key
# with a passphrase; a certificate of the other key, for the token's.
certificate() { faketime -f "$1" openssl req -x509 -key "$work/other.key" -out "$work/$2.pem" -days 1 -subj "/CN=$2"; }
certificate "@2020-01-01 00:00:00" expired
certificate +400d early
certificate +0 other
expired_on=$(openssl x509 -noout -enddate -in "$work/expired.pem" | sed 's/^notAfter=//')
valid_from=$(openssl x509 -noout -startdate -in "$work/early.pem" | sed 's/^notBefore=//')
echo throwaway >"$work/passphrase"
openssl genpkey -algorithm ed25519 -aes256 -pass "file:$work/passphrase" -out "$work/locked.key" 2>/dev/null
all_or_none='DELAY_SIGNING_KEY DELAY_CODESIGN_CERT DELAY_CODESIGN_KEY: a release is signed with all or none'

refusal='build-release: {tree} has uncommitted changes: commit them, or build them with --uncommitted (not a release)'
usage='build-release: usage: tools/build-release.sh [--uncommitted] [--leave-out-missing] [CHECKOUT]'
# case | how the clone is changed | arguments | status | the line on standard error, or the
# revision that the source archive is made from (HEAD, or "other" for any other)
# | the environment of the build
cases=(
    "an edited, uncommitted source|edited||2|$refusal"
    "a staged, uncommitted source|staged||2|$refusal"
    "an unknown option|clean|--frobnicate|2|build-release: unknown option --frobnicate; usage: tools/build-release.sh [--uncommitted] [--leave-out-missing] [CHECKOUT]"
    "two checkouts|clean|{tree} {tree}|2|$usage"
    "a checkout that does not exist|clean|{tree}/nowhere|2|build-release: {tree}/nowhere: no such folder; usage: tools/build-release.sh [--uncommitted] [--leave-out-missing] [CHECKOUT]"
    "a folder outside git|beside|{tree}.plain|2|build-release: {tree}.plain is not a git checkout; usage: tools/build-release.sh [--uncommitted] [--leave-out-missing] [CHECKOUT]"
    "a file git does not track|untracked||1|HEAD"
    "an edited source, --uncommitted|edited|--uncommitted|1|other"
    "a section left unclosed|unclosed|--uncommitted|2|platforms: {tree}/tools/platforms.toml: Expected ']' at the end of a table declaration (at line $first_line, column $((${#first} + 8)))"
    "a kind without a folder|unknown_kind|--uncommitted|2|platforms: {tree}/tools/platforms.toml:$first_line: the kind solaris has no folder packaging/solaris"
    "a program the table has not|unknown_program|--uncommitted|2|platforms: {tree}/tools/platforms.toml:$first_line: $first packs nowhere, which [programs] has not"
    "two kinds making one file|two_kinds_one_file|--uncommitted|2|platforms: {tree}/tools/platforms.toml:$second_line: $second makes $first_file, as $first does"
    "an OpenPGP key alone|clean||2|build-release: DELAY_SIGNING_KEY given without the rest of $all_or_none|DELAY_SIGNING_KEY=$key"
    "a key not in the keyring|clean||2|build-release: no secret key $key in $work|$keys DELAY_CODESIGN_KEY=$work/keys/codesign.key GNUPGHOME=$work"
    "another certificate's key|clean||2|build-release: DELAY_CODESIGN_KEY: $work/other.key is not the private key of $work/keys/codesign.pem|$keys DELAY_CODESIGN_KEY=$work/other.key"
    "keys beside signatures to paste|clean||2|build-release: DELAY_SIGNED pastes a release's signatures: it takes no DELAY_SIGNING_KEY|DELAY_SIGNED=$work DELAY_SIGNING_KEY=$key"
    "an expired OpenPGP key|clean||2|build-release: DELAY_SIGNING_KEY: $expired has expired|$keys DELAY_CODESIGN_KEY=$work/other.key GNUPGHOME=$work/more DELAY_SIGNING_KEY=$expired"
    "a revoked OpenPGP key|clean||2|build-release: DELAY_SIGNING_KEY: $revoked is revoked|$keys DELAY_CODESIGN_KEY=$work/other.key GNUPGHOME=$work/more DELAY_SIGNING_KEY=$revoked"
    "an OpenPGP key with a passphrase|clean||2|build-release: DELAY_SIGNING_KEY: $locked asks for a passphrase, which gpg's agent does not hold|$keys DELAY_CODESIGN_KEY=$work/other.key GNUPGHOME=$work/more DELAY_SIGNING_KEY=$locked"
    "an expired certificate|clean||2|build-release: DELAY_CODESIGN_CERT: $work/expired.pem expired on $expired_on|$keys DELAY_CODESIGN_KEY=$work/other.key DELAY_CODESIGN_CERT=$work/expired.pem"
    "a certificate not yet valid|clean||2|build-release: DELAY_CODESIGN_CERT: $work/early.pem is not valid before $valid_from|$keys DELAY_CODESIGN_KEY=$work/other.key DELAY_CODESIGN_CERT=$work/early.pem"
    "a private key with a passphrase|clean||2|build-release: DELAY_CODESIGN_KEY: $work/locked.key is no PEM private key without a passphrase|$keys DELAY_CODESIGN_KEY=$work/locked.key"
    "a token's key, its PIN right|clean||1|HEAD|$keys $token DELAY_CODESIGN_KEY=$uri DELAY_CODESIGN_PIN_FILE=$work/keys/pin"
    "a token that refuses the PIN|clean||2|build-release: DELAY_CODESIGN_KEY: $uri cannot be opened: its token refuses the PIN|$keys $token DELAY_CODESIGN_KEY=$uri DELAY_CODESIGN_PIN_FILE=$work/wrong-pin"
    "a token's key, another certificate|clean||2|build-release: DELAY_CODESIGN_KEY: $uri is not the private key of $work/other.pem|$keys $token DELAY_CODESIGN_KEY=$uri DELAY_CODESIGN_PIN_FILE=$work/keys/pin DELAY_CODESIGN_CERT=$work/other.pem"
    "a key in no token|clean||2|build-release: DELAY_CODESIGN_KEY: ${uri/=*;object/=nowhere;object} is in no token|$keys $token DELAY_CODESIGN_KEY=${uri/=*;object/=nowhere;object} DELAY_CODESIGN_PIN_FILE=$work/keys/pin"
)
number=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name change arguments want_status want environment <<<"$entry"
    tree=$work/tree$((++number))
    git clone -q "$checkout" "$tree"
    "$change" "$tree"
    want=${want//\{tree\}/$tree}
    read -ra arguments <<<"${arguments//\{tree\}/$tree}"
    : >"$work/commands"
    status=0
    # shellcheck disable=SC2086 # VARIABLE=VALUE words, none with a space
    (cd "$tree" && env PATH="$work/bin:$PATH" $environment bash tools/build-release.sh "${arguments[@]}") \
        >"$work/out" 2>"$work/err" || status=$?
    echo "$name: status $status"
    sed 's/^/  stderr: /' "$work/err"
    ! grep '^build-release: left out ' "$work/out" || fail "$name: a file was left out"
    ((status == want_status)) || fail "$name: status $status, not $want_status"
    [[ ! -e $tree/build/dist ]] || [[ $want_status != 2 ]] || fail "$name: $tree/build/dist was made"
    revision=$(sed -n 's/.*-DREVISION=\([^ ]*\).*/\1/p' "$work/commands")
    if ((want_status == 2)); then
        [[ $(cat "$work/err") == "$want" ]] || fail "$name: standard error is not the one line: $want"
        [[ -z $revision ]] || fail "$name: the build was started"
    elif [[ $want == HEAD ]]; then
        [[ $revision == HEAD ]] || fail "$name: the source archive is not made from HEAD ($revision)"
    else
        [[ -n $revision && $revision != HEAD ]] || fail "$name: the source archive is not made from the changes ($revision)"
        [[ $(git -C "$tree" show "$revision:src/run_delay.cpp" | tail -n 1) == '// edited' ]] ||
            fail "$name: $revision does not hold the change"
    fi
done

# A job that fails while the others run: every kind a stand-in, in a
# clone's packaging/, whose builds each start a child and wait, but the
# first file's, which fails once the others that are ready (as many as run
# at once, twice the processors) have started. Its log is shown, then the
# one line that says so; every other build, and its child, is stopped, no
# process of the build is left, and each job started had its kind's stop
# run. The stand-ins write what they did in work/jobs.
tree=$work/tree$((++number))
git clone -q "$checkout" "$tree"
mkdir "$work/jobs"
mkfifo "$work/jobs/ready"
: >"$tree/forever"
version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' "$checkout/CMakeLists.txt" | head -n 1)
facts=$(python3 "$checkout/tools/platforms.py" --version "$version" facts)
failing=$(awk -F '\t' 'NR == 2 { print $1 }' <<<"$facts")
ready=$(awk -F '\t' 'NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i; next }
    { input[$1] = input[$1] $c["input"] } END { for (f in input) n += input[f] ~ /^-+$/; print n }' <<<"$facts")
others=$(((ready < $(nproc) * 2 ? ready : $(nproc) * 2) - 1))
for kind in "$tree"/packaging/*/kind.sh; do
    cat >"$kind" <<STANDIN
#!/usr/bin/env bash
# A stand-in kind (check_build_release_usage.sh).
set -euo pipefail
jobs=$work/jobs
case \$1 in
build)
    name=\${3##*/}
    echo "\$name" >>"\$jobs/started"
    if [[ \$name == "$failing" ]]; then
        exec 3<>"\$jobs/ready"
        for ((i = 0; i < $others; i++)); do
            read -r -t 30 -u 3 _ || break
        done
        echo "stand-in: \$name fails"
        exit 3
    fi
    # A child that outlives a TERM by a second, as a build's own may:
    # build-release ends once it has gone, and runs the kinds' stop after.
    (trap 'sleep 1; exit 1' TERM; tail -f "$tree/forever" & wait) &
    echo "\$name" >"\$jobs/ready"
    wait
    ;;
stop) echo "\${2##*/}" | sed 's/\.facts\$//' >>"\$jobs/stopped" ;;
esac
STANDIN
done
status=0
(cd "$tree" && timeout -k 10 60 bash tools/build-release.sh --uncommitted) >"$work/out" 2>"$work/err" || status=$?
echo "a job that fails: status $status"
sed 's/^/  stdout: /' "$work/out"
sed 's/^/  stderr: /' "$work/err"
((status == 1)) || fail "a job that fails: status $status, not 1"
grep -qx "stand-in: $failing fails" "$work/out" || fail "a job that fails: its log is not shown"
[[ $(cat "$work/err") == "build-release: $failing failed (status 3); the other jobs were stopped" ]] ||
    fail "a job that fails: standard error is not the one line that says so"
started=$(LC_ALL=C sort "$work/jobs/started")
(($(wc -l <<<"$started") == others + 1)) || fail "a job that fails: [${started//$'\n'/ }] started, not $((others + 1))"
missed=$(LC_ALL=C comm -23 <(echo "$started") <(LC_ALL=C sort -u "$work/jobs/stopped" 2>/dev/null))
[[ -z $missed ]] || fail "a job that fails: the stop of [${missed//$'\n'/ }] was not run"
# Every process with a file of the clone on its command line, the build's
# (read by the shell alone, whose own command line names none).
remaining=()
for process in /proc/[0-9]*; do
    mapfile -d '' arguments 2>/dev/null <"$process/cmdline" || continue
    [[ " ${arguments[*]} " != *" $tree/"* ]] || remaining+=("${process#/proc/}")
done
if ((${#remaining[@]})); then
    fail "a job that fails: processes left: $(ps -o pid=,args= -p "${remaining[@]}" | paste -sd ';')"
    kill "${remaining[@]}" 2>/dev/null || true
fi

# A packer off the PATH: the first that one kind alone names, on a PATH of
# links to all else. With --leave-out-missing the files of that kind, and
# those made from them, are left out before anything is built, each in one
# line naming it; without, none is (its build would fail).
kinds=$(awk -F '\t' 'NR > 1 && !seen[$2]++ { print $2 }' <<<"$facts")
# Those on this machine's PATH: another may be missing here already.
for kind in $kinds; do
    { "$checkout/packaging/$kind/kind.sh" packers 2>/dev/null || true; } | sed "s|^|$kind |"
done | awk '{ kind[NR] = $1; path[NR] = $2; kinds[$2]++ } END { for (i = 1; i <= NR; i++) if (kinds[path[i]] == 1) {
    print kind[i], path[i]; exit } }' >"$work/hidden"
read -r kind packer <"$work/hidden" || true
[[ -n $packer ]] || fail "no kind names a packer of its own"
mkdir "$work/path"
IFS=: read -ra folders <<<"$PATH"
# By name, as the kinds look their packers up; the first of a name, as the
# PATH finds it; one ln a folder, as a PATH holds thousands.
declare -A linked=()
for folder in "${folders[@]}"; do
    programs=()
    for program in "$folder"/*; do
        name=${program##*/}
        [[ -e $program && $name != "${packer##*/}" && -z ${linked[$name]:-} ]] || continue
        linked[$name]=1
        programs+=("$program")
    done
    ((${#programs[@]} == 0)) || ln -s -t "$work/path" "${programs[@]}"
done
expected=$(awk -F '\t' -v kind="$kind" 'NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i; next }
    { file[NR] = $1; input[NR] = $c["input"]; if ($2 == kind) out[$1] = 1 }
    END { do { more = 0; for (i in file) if (!(file[i] in out) && (input[i] in out)) { out[file[i]] = 1; more = 1 } } while (more)
          for (f in out) print f }' <<<"$facts" | LC_ALL=C sort)
# left_out NAME PATH OPTION...: sets left, the files that build-release
# leaves out on PATH, one a line, sorted; its lines in work/out.
left_out() {
    local name=$1 path=$2 tree status=0
    shift 2
    tree=$work/tree$((++number))
    git clone -q "$checkout" "$tree"
    (cd "$tree" && env PATH="$work/bin:$path" bash tools/build-release.sh "$@") >"$work/out" 2>"$work/err" || status=$?
    echo "$name: status $status"
    sed 's/^/  stdout: /' "$work/out"
    ((status == 1)) || fail "$name: status $status, not 1"
    left=$(sed -n 's/^build-release: left out \([^:]*\): .*/\1/p' "$work/out" | LC_ALL=C sort)
}
# What this machine lacks already is left out either way.
left_out "nothing hidden, --leave-out-missing" "$PATH" --leave-out-missing
before=$left
left_out "${packer##*/} off the PATH, --leave-out-missing" "$work/path" --leave-out-missing
for file in $(LC_ALL=C comm -23 <(echo "$left") <(echo "$before")); do
    grep -Eq "^build-release: left out $file: (${packer##*/} not on the PATH; install .|made from .*, which is left out$)" \
        "$work/out" || fail "${packer##*/} off the PATH: $file is left out without its reason"
done
expected=$(LC_ALL=C sort -u <(echo "$expected") <(echo "$before") | sed '/^$/d')
[[ $left == "$expected" ]] ||
    fail "${packer##*/} off the PATH: left out [${left//$'\n'/ }], not the files of $kind and those made from them, and those left out before [${expected//$'\n'/ }]"
left_out "${packer##*/} off the PATH, no option" "$work/path"
[[ -z $left ]] || fail "${packer##*/} off the PATH, without --leave-out-missing: [${left//$'\n'/ }] left out"
((failures == 0))
