#!/usr/bin/env bash
# Runs the examples that README.md and the manual pages show, as a reader
# would type them, and checks that each ends as shown:
#   README.md  ```console blocks: each "$ command" line runs, and what it
#              writes (standard output and error) must be the lines below it,
#              in any order (more than one thread orders them by chance);
#              ```sh blocks outside the Quick start: each line runs, ends
#              with status 0 and writes something.
#   docs/*.1   each .EX block of EXAMPLES runs as one script, ends with
#              status 0 and writes something.
# Every command runs under pipefail in a fixture tree that holds what the
# examples name (src, docs, linux), with the programs first on PATH. Also
# checks that README.md stays short.
#
#   doc-examples.sh SOURCE_DIR VESSRIN VESSRIN_CLIENT VESSRIN_SELFTEST FIRST_TEN
set -uo pipefail
export LC_ALL=C
[ $# -eq 5 ] || { echo "usage: $0 SOURCE_DIR VESSRIN VESSRIN_CLIENT VESSRIN_SELFTEST FIRST_TEN" >&2; exit 2; }
source_dir=$1
readme=$source_dir/README.md
max_readme_lines=300
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

lines=$(wc -l <"$readme")
[ "$lines" -le "$max_readme_lines" ] || fail "README.md has $lines lines, more than $max_readme_lines"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin"
ln -s "$(realpath "$2")" "$scratch/bin/vessrin"
ln -s "$(realpath "$3")" "$scratch/bin/VessrinClient"
ln -s "$(realpath "$4")" "$scratch/bin/VessrinSelfTest"
ln -s "$(realpath "$5")" "$scratch/bin/first-ten"
export PATH=$scratch/bin:$PATH

# What the examples search: src holds main.cpp with TODO and util.h with
# todo; the folders a user leaves out hold todo too.
fixture=$scratch/work
mkdir -p "$fixture"/{src,docs,linux,.git,build}
printf 'int main() {} // TODO: say hello\n' >"$fixture/src/main.cpp"
printf '// todo: more\n' >"$fixture/src/util.h"
printf 'hello\n' >"$fixture/hello.txt"
printf '# Guide\n' >"$fixture/docs/guide.md"
printf 'a report\n' >"$fixture/docs/report.txt"
printf 'EXPORT_SYMBOL(f);\n' >"$fixture/linux/kernel.c"
printf '// todo\n' >"$fixture/.git/hook.cpp"
printf '// todo\n' >"$fixture/build/gen.h"

run_in_fixture() {
    (cd "$fixture" && timeout 60 bash -o pipefail -c "$1" 2>&1)
}

# A "$ command" and the lines it must write.
check_transcript() {
    local where=$1 command=$2 expected=$3 out status
    out=$(run_in_fixture "$command")
    status=$?
    [ "$status" -eq 0 ] || fail "$where: '$command' ended with status $status (shown: no status line, so 0)"
    if ! diff <(printf '%s\n' "$expected" | sort) <(printf '%s\n' "$out" | sort) >"$scratch/diff"; then
        fail "$where: '$command' wrote other lines than shown (< shown, > written):"
        cat "$scratch/diff"
    fi
}

check_writes() {
    local where=$1 command=$2 out status
    out=$(run_in_fixture "$command")
    status=$?
    [ "$status" -eq 0 ] || fail "$where: '$command' ended with status $status: $out"
    [ -n "$out" ] || fail "$where: '$command' wrote nothing"
}

# README.md: ```console transcripts and ```sh commands.
readme_examples=0
block= section= command= expected= have_command=0 lineno=0
flush_transcript() {
    if [ "$have_command" = 1 ]; then
        check_transcript "README.md:$command_line" "$command" "$expected"
        readme_examples=$((readme_examples + 1))
    fi
    have_command=0 expected=
}
while IFS= read -r line || [ -n "$line" ]; do
    lineno=$((lineno + 1))
    case $block in
    '')
        case $line in
        '## '*) section=${line#\#\# } ;;
        '```console') block=console ;;
        '```sh') block=sh ;;
        '```'*) block=other ;;
        esac
        ;;
    console)
        if [ "$line" = '```' ]; then
            flush_transcript
            block=
        elif [[ $line == '$ '* ]]; then
            flush_transcript
            command=${line#\$ } command_line=$lineno have_command=1
        elif [ "$have_command" = 1 ]; then
            expected+=${expected:+$'\n'}$line
        fi
        ;;
    sh)
        if [ "$line" = '```' ]; then
            block=
        elif [ "$section" != "Quick start" ] && [ -n "${line// /}" ] && [[ $line != '#'* ]]; then
            check_writes "README.md:$lineno" "$line"
            readme_examples=$((readme_examples + 1))
        fi
        ;;
    other) [ "$line" = '```' ] && block= ;;
    esac
done <"$readme"
echo "README.md: $readme_examples examples run"
[ "$readme_examples" -gt 0 ] || fail "README.md: no example found to run"

# The manual pages: each .EX block of EXAMPLES, roff escapes undone.
for page in "$source_dir"/docs/*.1; do
    name=$(basename "$page")
    count=0
    in_examples=0 in_block=0 script= start=0 lineno=0
    while IFS= read -r line || [ -n "$line" ]; do
        lineno=$((lineno + 1))
        case $line in
        '.SH EXAMPLES') in_examples=1 ;;
        '.SH '*) in_examples=0 ;;
        '.EX') [ "$in_examples" = 1 ] && in_block=1 script= start=$lineno ;;
        '.EE')
            if [ "$in_block" = 1 ]; then
                check_writes "$name:$start" "$script"
                count=$((count + 1))
            fi
            in_block=0
            ;;
        *)
            if [ "$in_block" = 1 ]; then
                line=${line//\\-/-}
                line=${line//\\(aq/\'}
                line=${line//\\(dq/\"}
                line=${line//\\e/\\}
                script+=${script:+$'\n'}$line
            fi
            ;;
        esac
    done <"$page"
    echo "$name: $count examples run"
    [ "$count" -gt 0 ] || fail "$name: no example found to run"
done

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "every example ends as shown"
