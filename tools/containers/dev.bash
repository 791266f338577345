# shellcheck shell=bash
# tools/containers/dev.bash: the dev container, through the devcontainer CLI over
# podman.
# shellcheck disable=SC2154,SC2034  # shared by tools/test-containers and the files here

echo "== the dev container (devcontainer CLI, over podman)"
devcontainer=$(command -v devcontainer)
if [ -z "$devcontainer" ]; then
    npm install --silent --prefix "$tmp/npm" @devcontainers/cli >"$tmp/npm.log" 2>&1 ||
        { cat "$tmp/npm.log"; exit 1; }
    devcontainer=$tmp/npm/node_modules/.bin/devcontainer
fi
clone "$tmp/dev" || exit 1
cp "$tmp/clone/.session" "$tmp/dev/.session"
dc=("$devcontainer" --workspace-folder "$tmp/dev" --docker-path podman)
# For podman the CLI runs the container with --userns=keep-id, which only a
# rootless podman has; as root, the same configuration with an identity map
# in its place.
if [ "$(id -u)" = 0 ]; then
    python3 - "$tmp/dev/.devcontainer/devcontainer.json" "$tmp/override.json" <<'EOF' || exit 1
import json, sys
config = json.load(open(sys.argv[1]))
config["runArgs"] = config.get("runArgs", []) + ["--uidmap=0:0:65536", "--gidmap=0:0:65536"]
json.dump(config, open(sys.argv[2], "w"))
EOF
    dc+=(--override-config "$tmp/override.json")
fi
start=$(date +%s.%N)
"${dc[0]}" up "${dc[@]:1}" >"$tmp/up.json" 2>"$tmp/up.log"
up=$?
cid=$(python3 -c 'import json, sys; print(json.loads(sys.stdin.read().strip().splitlines()[-1]).get("containerId", ""))' \
    <"$tmp/up.json" 2>/dev/null)
if [ -n "$cid" ]; then
    echo "$cid" >"$tmp/dev.cid"
    images+=("$(podman inspect -f '{{.Image}}' "$cid")")
fi
if [ "$up" = 0 ] && [ -n "$cid" ]; then
    echo "up in $(since "$start") s"
    for step in tour keys timeline exercise; do
        check "$step, in the dev container" "${dc[0]}" exec "${dc[@]:1}" bash .session "$step"
    done
    check "the dev container's limits" test "$(podman inspect -f '{{.HostConfig.PidsLimit}}' "$cid")" = 4096
else
    fail "devcontainer up"
    tail -n 40 "$tmp/up.log"
fi
podman rm -f "$cid" >/dev/null 2>&1
rm -f "$tmp/dev.cid"
# The images it built on the way, named after the folder.
while read -r image; do
    images+=("$image")
done < <(podman images --format '{{.Repository}}:{{.Tag}}' | grep "vsc-dev-" || true)
