#!/usr/bin/env bash
# Usage: check_packaging.sh PACKAGING_DIR QUORVEL_CLI VERSION APPSTREAMCLI GROFF
# Fails, naming what is wrong, when the AppStream metadata does not
# validate, its newest release is not VERSION, its launchable names no
# desktop entry of PACKAGING_DIR, a manual page makes groff warn, or a
# command or option that "quorvel-cli --help" lists is missing from
# quorvel-cli.1.
set -euo pipefail
dir=$1 cli=$2 version=$3 appstreamcli=$4 groff=$5
metainfo=$dir/io.quorvel.QuorvelCam.metainfo.xml
status=0
problem() { echo "FAIL: $*"; status=1; }

if ! out=$("$appstreamcli" validate --no-net "$metainfo" 2>&1); then
  problem "appstreamcli validate --no-net:"$'\n'"$out"
fi
# The first <release> is the newest.
release=$(grep -o '<release [^>]*version="[^"]*"' "$metainfo" | head -1 | sed 's/.*version="\([^"]*\)"/\1/')
[[ "$release" == "$version" ]] || problem "newest release in the metainfo is '$release', the project is $version"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[[ -n "$launchable" && -f "$dir/$launchable" ]] || problem "launchable '$launchable' is no desktop entry in $dir"

for page in "$dir"/*.1; do
  warnings=$("$groff" -man -Tascii -ww -z "$page" 2>&1)
  [[ -z "$warnings" ]] || problem "groff warns about $(basename "$page"):"$'\n'"$warnings"
done

# The page as a reader sees it, on lines long enough that no option is
# broken at its hyphens.
page_text=$("$groff" -man -Tascii -P-cbou -rLL=2000n -rHY=0 "$dir/quorvel-cli.1" 2>/dev/null)
help=$("$cli" --help)
commands=$(sed -n 's/^ *quorvel-cli \([a-z][a-z-]*\).*/\1/p' <<<"$help")
options=$(grep -oE -- '(^|[[:space:],|])--?[a-z][a-z0-9-]*' <<<"$help" | sed 's/^[[:space:],|]*//' | sort -u)
[[ -n "$commands" && -n "$options" ]] || problem "found no commands or options in --help"
for word in $commands $options; do
  grep -qE -- "(^|[^a-z0-9-])${word}([^a-z0-9-]|$)" <<<"$page_text" ||
    problem "quorvel-cli.1 does not mention '$word', which --help lists"
done
exit $status
