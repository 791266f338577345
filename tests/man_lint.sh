#!/usr/bin/env bash
# mandoc's lint over the pages, down to its style messages. The only ones
# let through say that this machine's manual database lacks a page that SEE
# ALSO names: a fact about the machine, not about the pages.
set -uo pipefail
messages=$(mandoc -Tlint -W style "$@" 2>&1 | grep -v 'outdated mandoc.db lacks')
if [ -n "$messages" ]; then
    echo "$messages"
    exit 1
fi
echo "lint-clean: $*"
