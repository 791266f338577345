#!/usr/bin/env bash
# mandoc's lint over the pages, down to its style messages. The only ones
# let through say that this machine lacks, or has not indexed, a page that
# the pages refer to (no manpages-dev, no section 2 and 3): a fact about the
# machine, not about the pages.
set -uo pipefail
messages=$(mandoc -Tlint -W style "$@" 2>&1 |
    grep -v -e 'outdated mandoc.db lacks' -e 'STYLE: referenced manual not found')
if [ -n "$messages" ]; then
    echo "$messages"
    exit 1
fi
echo "lint-clean: $*"
