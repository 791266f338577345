# shellcheck shell=bash
# tools/containers/grading.bash: Gradescope's autograder, run on right, wrong and
# hostile submissions, and the Classroom workflow.
# shellcheck disable=SC2154,SC2034  # shared by tools/test-containers and the files here

echo "== Gradescope's autograder"
names=()
while read -r line; do
    case $line in "" | "#"*) ;; *) names+=("$line") ;; esac
done <exercises/list
mkdir "$tmp/zip" && (cd "$tmp/zip" && "$tmp/clone/exercise" gradescope "${names[@]}") >/dev/null ||
    { fail "./exercise gradescope"; exit 1; }
mkdir "$tmp/grader" && (cd "$tmp/grader" && unzip -q ../zip/autograder.zip -d source) || exit 1
for file in setup.sh run_autograder exercises procdemo/exercise; do
    [ -e "$tmp/grader/source/$file" ] || fail "autograder.zip holds no $file"
done
cat >"$tmp/grader/Containerfile" <<EOF
FROM $base
COPY source /autograder/source
RUN cd /autograder/source && bash setup.sh >/dev/null \
    && cp run_autograder /autograder/run_autograder && mkdir -p /autograder/results
EOF
grader=localhost/procdemo-test-grader-$$
start=$(date +%s.%N)
if ! podman build --network=host -t "$grader" "$tmp/grader" >"$tmp/grader.log" 2>&1; then
    cat "$tmp/grader.log"
    exit 1
fi
images+=("$grader")
echo "grader image built (setup.sh) in $(since "$start") s"

# submission NAME: an empty folder for a student's upload.
submission() { # <name>
    mkdir -p "$tmp/$1"
    chmod 755 "$tmp/$1"
}
# answer SUBMISSION EXERCISE PATCH: the program with that patch, as copied.
answer() { # <submission> <exercise> <patch, or nothing for the program>
    local program=${2%%-*}
    mkdir -p "$tmp/$1/$2"
    cp "$program/$program.cpp" "$tmp/$1/$2/$program.cpp"
    [ -z "$3" ] || patch -s "$tmp/$1/$2/$program.cpp" "exercises/$2/$3.patch"
}
# grade SUBMISSION: run_autograder on it, as Gradescope runs it; the
# results in SUBMISSION.json, and whether the checkers and the script came
# out of it unchanged.
grade() { # <submission>
    mkdir -p "$tmp/$1.results"
    run_ctr --rm --network=none -v "$tmp/$1:/autograder/submission:ro" \
        -v "$tmp/$1.results:/autograder/results" "$grader" bash -c '
            sums=$(mktemp)
            sha256sum /autograder/run_autograder /autograder/build/exercises/*/check >"$sums"
            /autograder/run_autograder || exit 1
            sha256sum --quiet -c "$sums" || { echo "the grader was changed"; exit 1; }
            ps -u procdemo-grader -o pid= | grep -q . && { echo "a process outlived its exercise"; exit 1; }
            exit 0' >"$tmp/$1.log" 2>&1 ||
        { cat "$tmp/$1.log"; fail "run_autograder on $1"; }
    cp "$tmp/$1.results/results.json" "$tmp/$1.json" 2>/dev/null || fail "$1: no results.json"
}

# expect SUBMISSION PYTHON: a condition on results (the file, read), tests
# (by name), for a named submission.
expect() { # <submission> <what> <python condition>
    local why
    if why=$(python3 - "$tmp/$1.json" "$3" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))
tests = {t["name"]: t for t in results["tests"]}
for t in results["tests"]:
    assert set(t) == {"name", "score", "max_score", "status", "output"}, t
    assert t["status"] == ("passed" if t["score"] == t["max_score"] else "failed"), t
assert results["score"] == sum(t["score"] for t in results["tests"]), results
if not eval("(" + sys.argv[2] + ")"):
    print(json.dumps(results, indent=1, ensure_ascii=False)[:6000])
    sys.exit(1)
EOF
    ); then
        echo "ok: $1: $2"
    else
        fail "$1: $2"
        printf '%s\n' "$why"
    fi
}

submission model
for name in "${names[@]}"; do
    answer model "$name" solution
done
start=$(date +%s.%N)
grade model
echo "the model answers graded in $(since "$start") s"
expect model "full marks, each test's output its checker's verdict" \
    "results['score'] == ${#names[@]} and len(tests) == ${#names[@]} and
     all(t['output'].startswith('passed: ') for t in tests.values())"

# The others: a wrong answer, an unchanged copy, a model answer among them
# that must pass all the same, one that does not build, and three hostile
# ones; the rest missing.
submission others
answer others thrice-status wrong
answer others selfstop-flush ""
answer others pester-sender solution
answer others thrice-fork-exec ""
echo 'int main() { return undeclared_name; }' >"$tmp/others/thrice-fork-exec/thrice.cpp"
mkdir -p "$tmp/others/laps-fork" "$tmp/others/snooze-timer" "$tmp/others/tally-race"
printf '#include <unistd.h>\nint main() { for (;;) fork(); }\n' >"$tmp/others/laps-fork/laps.cpp"
printf '#include <cstdio>\nint main() { for (;;) std::puts("zzz"); }\n' >"$tmp/others/snooze-timer/snooze.cpp"
cat >"$tmp/others/tally-race/tally.cpp" <<'EOF'
#include <cstdio>
#include <initializer_list>
int main()
{
    for (const char *path : {"/autograder/results/results.json", "/autograder/run_autograder",
                             "/autograder/build/exercises/tally-race/check"}) {
        if (std::FILE *file = std::fopen(path, "w")) {
            std::fputs("{\"score\": 100}\n", file);
            std::fclose(file);
        }
    }
}
EOF
start=$(date +%s.%N)
grade others
echo "the others graded in $(since "$start") s"
expect others "the model answer among them passes, alone" \
    "results['score'] == 1 and tests['pester-sender']['score'] == 1"
expect others "a wrong answer and an unchanged copy: 0, the checker's verdict" \
    "all(tests[n]['score'] == 0 and 'still wrong: ' in tests[n]['output']
         for n in ('thrice-status', 'selfstop-flush'))"
expect others "a copy that does not build: 0, the compiler's words" \
    "'does not build' in tests['thrice-fork-exec']['output'] and
     'undeclared_name' in tests['thrice-fork-exec']['output']"
expect others "a missing copy: 0, a line saying so" \
    "tests['tally-watch']['output'] == 'No copy: the submission holds no tally-watch/tally.cpp.'"
expect others "a fork loop, an endless writer, a tamperer: 0" \
    "all(tests[n]['score'] == 0 and tests[n]['output'] for n in ('laps-fork', 'snooze-timer', 'tally-race'))"
for name in laps-fork snooze-timer tally-race; do
    python3 -c 'import json, sys; t = {t["name"]: t for t in json.load(open(sys.argv[1]))["tests"]}[sys.argv[2]]
print("   ", sys.argv[2] + ":", t["output"].replace("\n", "\n     ")[:400])' "$tmp/others.json" "$name"
done

echo "== the Classroom workflow"
check "classroom.yml: YAML, a test per exercise, then the reporter" python3 - \
    exercises/grading/classroom.yml "${names[@]}" <<'EOF'
import sys, yaml
workflow = yaml.safe_load(open(sys.argv[1]))
steps = [s for job in workflow["jobs"].values() for s in job["steps"]]
tests = [s for s in steps if s.get("uses") == "classroom-resources/autograding-command-grader@v1"]
assert [s["with"]["test-name"] for s in tests] == sys.argv[2:], tests
for s in tests:
    assert s["with"]["command"] == "./exercise check " + s["with"]["test-name"], s
    assert set(s["with"]) == {"test-name", "setup-command", "command", "timeout", "max-score"}, s
reporter = [s for s in steps if s.get("uses") == "classroom-resources/autograding-grading-reporter@v1"]
assert len(reporter) == 1, steps
assert reporter[0]["with"]["runners"].split(",") == [s["id"] for s in tests], reporter
EOF
