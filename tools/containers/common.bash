# shellcheck shell=bash
# tools/containers/common.bash: what the container tests share: the engine as this
# machine needs it, the base image, a container with limits, a clone of
# HEAD, and how a check is said. Sourced by tools/test-containers.
# shellcheck disable=SC2154,SC2034  # shared by tools/test-containers and the files here

if ! command -v podman >/dev/null || ! podman info >/dev/null 2>&1; then
    echo "$me: skipped: podman cannot run here"
    exit 0
fi
# shellcheck source=lib/packages.sh
source lib/packages.sh
need_packages "to test the containers" git=git zip=zip npm=npm python3=python3 \
    /usr/lib/python3/dist-packages/yaml/__init__.py=python3-yaml </dev/null

base=docker.io/library/debian:bookworm
tmp=$(mktemp -d /var/tmp/test-containers.XXXXXX)
images=() failed=0 n=0
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    local cid
    for cid in "$tmp"/*.cid; do
        [ -s "$cid" ] && podman rm -f "$(cat "$cid")" >/dev/null 2>&1
    done
    ((${#images[@]})) && podman rmi -f "${images[@]}" >/dev/null 2>&1
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*"
    failed=1
}

# Seconds since START (date +%s.%N), to a tenth.
since() { # <start>
    awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'
}

# run_ctr [PODMAN RUN OPTION...] IMAGE COMMAND...: a container with limits,
# removed by its id afterwards.
run_ctr() {
    n=$((n + 1))
    local cid=$tmp/$n.cid status
    podman run --cidfile "$cid" --pids-limit 2048 --memory 4g "$@"
    status=$?
    [ -s "$cid" ] && podman rm -f "$(cat "$cid")" >/dev/null 2>&1
    rm -f "$cid"
    return "$status"
}

# The engine, as this machine needs it.
if ! podman image exists "$base"; then
    cache=${FRESH_MACHINES_CACHE:-/var/cache/procdemo-fresh-machines}
    root=$cache/bookworm.tar
    if [ ! -s "$root" ]; then
        need_packages "to make the base image" mmdebstrap=mmdebstrap </dev/null
        root=$tmp/bookworm.tar
        mmdebstrap --variant=minbase bookworm "$root" >"$tmp/mmdebstrap.log" 2>&1 ||
            { cat "$tmp/mmdebstrap.log"; exit 1; }
    fi
    start=$(date +%s.%N)
    podman import "$root" "$base" >"$tmp/import.log" 2>&1 || { cat "$tmp/import.log"; exit 1; }
    images+=("$base")
    echo "the base image imported in $(since "$start") s"
fi
if [ -z "${CONTAINERS_CONF:-}" ] &&
    ! run_ctr --rm "$base" true >/dev/null 2>&1 && command -v runc >/dev/null; then
    printf '[containers]\ndefault_ulimits = []\n[engine]\nruntime = "runc"\ncgroup_manager = "cgroupfs"\n' \
        >"$tmp/containers.conf"
    export CONTAINERS_CONF=$tmp/containers.conf
fi
run_ctr --rm "$base" true || { echo "$me: podman cannot start a container from $base"; exit 1; }

# A clone of HEAD, owned by the image's user, uid 1000, as a laptop's is.
clone() { # <dir>
    git clone -q --no-local "$top" "$1" && { [ "$(id -u)" != 0 ] || chown -R 1000:1000 "$1"; }
}


# check NAME COMMAND...: runs COMMAND, which says what failed, if anything.
check() { # <what> <command>...
    local what=$1 out
    shift
    if out=$("$@" 2>&1); then
        echo "ok: $what"
    else
        fail "$what"
        printf '%s\n' "$out" | tail -n 40
    fi
}
