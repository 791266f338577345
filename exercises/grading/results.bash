# shellcheck shell=bash
# The results file Gradescope reads, results.json: one test per exercise and
# the total score, written whole at the end, so that it is never half there.
#
#   result NAME SCORE MAX_SCORE OUTPUT      one exercise's test
#   write_results FILE                     the file, with the total

results_tests=()
results_score=0
results_max=0

# TEXT as a JSON string: invalid UTF-8 and control characters dropped, the
# rest escaped.
json_string() { # <text>
    local text
    text=$(printf '%s' "$1" | tr -d '\001-\010\013\014\016-\037\177' | iconv -f UTF-8 -t UTF-8 -c)
    text=${text//\\/\\\\}
    text=${text//\"/\\\"}
    text=${text//$'\n'/\\n}
    text=${text//$'\t'/\\t}
    text=${text//$'\r'/\\r}
    printf '"%s"' "$text"
}

result() { # <name> <score> <max score> <output>
    local status=failed
    (($2 == $3)) && status=passed
    results_tests+=("{\"name\": $(json_string "$1"), \"score\": $2, \"max_score\": $3, \"status\": \"$status\", \"output\": $(json_string "$4")}")
    results_score=$((results_score + $2))
    results_max=$((results_max + $3))
}

write_results() { # <file>
    local i
    {
        printf '{\n  "score": %d,\n  "output": %s,\n  "tests": [' "$results_score" \
            "$(json_string "$results_score of $results_max exercises passed.")"
        for i in "${!results_tests[@]}"; do
            ((i)) && printf ','
            printf '\n    %s' "${results_tests[$i]}"
        done
        printf '\n  ]\n}\n'
    } >"$1.new" && mv "$1.new" "$1"
}
