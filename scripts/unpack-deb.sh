#!/usr/bin/env bash
# unpack-deb.sh PACKAGE FILE [FOLDER]: fetches Debian's PACKAGE and unpacks it, never installing it,
# into FOLDER (default: the cache folder vantrel/PACKAGE). Prints the full path of FILE, a path inside
# the package. Idempotent: an unpacked copy that holds FILE is used as it is.
set -euo pipefail
. "$(dirname "$0")/as-root.sh"

PACKAGE=$1
FILE=$2
CACHE=${3:-${XDG_CACHE_HOME:-${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.cache}/vantrel/$PACKAGE}

if [ -s "$CACHE/$FILE" ]; then
  echo "$CACHE/$FILE"
  exit 0
fi

mkdir -p "$(dirname "$CACHE")"
work=$(mktemp -d "$CACHE.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# _apt cannot write into a private temporary folder; let it download into its own.
chmod 0755 "$work"

download() { (cd "$work" && apt-get download -qq "$PACKAGE" >/dev/null 2>&1); }
if ! download; then
  # Fresh machine without package lists: fetch them once, then try again.
  as_root apt-get update -qq >/dev/null 2>&1 || true
  if ! download; then
    echo "unpack-deb: 'apt-get download $PACKAGE' failed" >&2
    exit 1
  fi
fi

deb=$(ls "$work/${PACKAGE}"_*.deb)
dpkg-deb -x "$deb" "$work/root"
if [ ! -s "$work/root/$FILE" ]; then
  echo "unpack-deb: $deb holds no $FILE" >&2
  exit 1
fi
# Move into place in one step, so a half-unpacked copy is never taken for a whole one.
rm -rf "$CACHE"
mv "$work/root" "$CACHE"
echo "$CACHE/$FILE"
