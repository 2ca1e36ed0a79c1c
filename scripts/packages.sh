#!/usr/bin/env bash
# The Debian packages of a stage, from scripts/packages.
#
#   bash scripts/packages.sh list STAGE      the packages, one a line
#   bash scripts/packages.sh missing STAGE   those not there, with what is missing
#   bash scripts/packages.sh install STAGE   installs the missing ones with apt-get
#                                            (through sudo unless run as root)
#
# STAGE is build, test or bench; every stage includes build. Sourced, it
# defines the same as functions (packages_list, packages_missing,
# packages_install, packages_install_command).

packages_file=$(dirname "${BASH_SOURCE[0]}")/packages

# Prints "package probe" for each package of stage $1.
packages_entries() {
    local stage=$1 package stages probe
    while read -r package stages probe; do
        [[ -z $package || $package == \#* ]] && continue
        if [[ ,$stages, == *,build,* || ,$stages, == *,$stage,* ]]; then
            printf '%s %s\n' "$package" "$probe"
        fi
    done <"$packages_file"
}

packages_list() {
    packages_entries "$1" | cut -d' ' -f1
}

# True when the command or file (a glob) that the package brings is there.
packages_present() {
    local probe=$1
    if [[ $probe == /* ]]; then
        compgen -G "$probe" >/dev/null
    else
        command -v "$probe" >/dev/null
    fi
}

# Prints "package probe" for each package of stage $1 that is missing.
packages_missing() {
    local package probe
    while read -r package probe; do
        packages_present "$probe" || printf '%s %s\n' "$package" "$probe"
    done < <(packages_entries "$1")
}

# The command that installs packages $@, as this user would type it.
packages_install_command() {
    local sudo=""
    [[ $(id -u) == 0 ]] || sudo="sudo "
    echo "${sudo}apt-get update && ${sudo}apt-get install -y --no-install-recommends $*"
}

# Installs what stage $1 lacks, non-interactively; nothing when all is there.
packages_install() {
    local missing sudo=()
    mapfile -t missing < <(packages_missing "$1" | cut -d' ' -f1)
    if ((${#missing[@]} == 0)); then
        echo "packages: everything the $1 stage needs is installed"
        return 0
    fi
    echo "packages: installing ${missing[*]}"
    if [[ $(id -u) != 0 ]]; then
        command -v sudo >/dev/null || {
            echo "packages: not root and no sudo; as root, run: $(packages_install_command "${missing[@]}")" >&2
            return 1
        }
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    set -euo pipefail
    case ${1:-}:${2:-} in
        list:build | list:test | list:bench) packages_list "$2" ;;
        missing:build | missing:test | missing:bench) packages_missing "$2" ;;
        install:build | install:test | install:bench) packages_install "$2" ;;
        *) sed -n '2,/^$/s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
    esac
fi
