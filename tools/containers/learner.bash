# shellcheck shell=bash
# tools/containers/learner.bash: the learner's image, from the Containerfile with
# nothing cached, and a learner's session in it.
# shellcheck disable=SC2154,SC2034  # shared by tools/test-containers and the files here

echo "== the learner's image (Containerfile), from nothing cached"
clone "$tmp/clone" || exit 1
learner=localhost/procdemo-test-learner-$$
start=$(date +%s.%N)
if ! podman build --no-cache --network=host -t "$learner" "$tmp/clone" >"$tmp/build.log" 2>&1; then
    cat "$tmp/build.log"
    exit 1
fi
images+=("$learner")
built=$(since "$start")
mount=(-v "$tmp/clone:/workspaces/procdemo")

# ./tour at a terminal (script(1) makes one), until its first question;
# its input a pipe that stays open meanwhile, as a terminal would.
mkfifo "$tmp/hold"
sleep 600 >"$tmp/hold" &
hold=$!
run_ctr --rm -i "${mount[@]}" "$learner" script -qfec ./tour /dev/null <"$tmp/hold" 2>&1 |
    { grep -m 1 '^? ' >/dev/null && echo asked >"$tmp/asked"; cat >/dev/null; } &
asking=$!
while [ ! -e "$tmp/asked" ] && kill -0 "$asking" 2>/dev/null; do sleep 0.1; done
asked=$(since "$start")
kill "$hold" 2>/dev/null
for cid in "$tmp"/*.cid; do [ -s "$cid" ] && podman rm -f "$(cat "$cid")" >/dev/null 2>&1; done
wait "$asking" 2>/dev/null
if [ -e "$tmp/asked" ]; then
    echo "image built in $built s; ./tour's first question at $asked s"
else
    fail "./tour asked no question"
fi


# The learner's session, as a script run in the container by the image's
# user; it exits non-zero, saying why, where something is not as promised.
cat >"$tmp/clone/.session" <<'EOF'
set -u
out=$(mktemp)
[ "$(id -u)" != 0 ] || { echo "the user is root"; exit 1; }
case $1 in
    tour)
        ./tour --watch >"$out" 2>&1 || { cat "$out"; echo "./tour --watch failed"; exit 1; }
        grep -q 'lacks these Debian packages' "$out" && { cat "$out"; echo "asked for apt"; exit 1; }
        grep -q 'killed by SIGKILL' "$out" || { cat "$out"; echo "no timeline"; exit 1; }
        LANG=fr_FR.UTF-8 ./tour --watch selfstop >"$out" 2>&1 &&
            grep -q 'tué par le signal 9' "$out" || { cat "$out"; echo "no French"; exit 1; }
        ;;
    keys)
        # Ctrl+C typed at the container's terminal reaches the program.
        shown=$({ sleep 1; printf '\003'; sleep 3; } | script -qec build/default/selfstop/selfstop /dev/null)
        status=$?
        [ "$status" = 130 ] && [[ $shown == *"Je commence"* && $shown != *"je me suicide"* ]] ||
            { printf '%s\n' "$shown"; echo "Ctrl+C: status $status"; exit 1; }
        ;;
    timeline)
        build/default/timeline/timeline build/default/selfstop/selfstop >/dev/null 2>"$out"
        status=$?
        [ "$status" = 137 ] && grep -q 'killed by SIGKILL' "$out" ||
            { cat "$out"; echo "timeline: status $status"; exit 1; }
        ;;
    exercise)
        ./exercise start thrice-status >/dev/null &&
            patch -s my-exercises/thrice-status/thrice.cpp exercises/thrice-status/solution.patch &&
            ./exercise check thrice-status >"$out" 2>&1 && grep -q '^passed: ' "$out" ||
            { cat "$out"; echo "the model answer did not pass"; exit 1; }
        LANG=fr_FR.UTF-8 ./exercise check thrice-status >"$out" 2>&1 &&
            grep -qF "thrice-status$(printf '\302\240'): réussi" "$out" ||
            { cat "$out"; echo "no French"; exit 1; }
        cp thrice/thrice.cpp my-exercises/thrice-status/thrice.cpp &&
            patch -s my-exercises/thrice-status/thrice.cpp exercises/thrice-status/wrong.patch
        ./exercise check thrice-status >"$out" 2>&1
        status=$?
        [ "$status" = 1 ] && grep -q '^still wrong: ' "$out" ||
            { cat "$out"; echo "the wrong answer: status $status"; exit 1; }
        rm -rf my-exercises
        ;;
esac
EOF
for step in tour keys timeline exercise; do
    check "$step, in the image, as its user" run_ctr --rm -t "${mount[@]}" "$learner" bash .session "$step"
done
