#!/usr/bin/env bash
# Fetches Debian's tor-geoipdb package (IPv4 ranges with country codes, from the IPFire location
# database, CC BY-SA 4.0) and unpacks it into a cache folder. The package is only unpacked, never
# installed: installing it would pull in the tor daemon. Prints the path of the IPv4 text file.
# Idempotent: an unpacked copy is used as it is.
set -euo pipefail

CACHE=${VANTREL_GEOIP_CACHE:-${XDG_CACHE_HOME:-${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.cache}/vantrel/tor-geoipdb}
FILE="$CACHE/usr/share/tor/geoip"

if [ -s "$FILE" ]; then
  echo "$FILE"
  exit 0
fi

mkdir -p "$CACHE"
work=$(mktemp -d "$CACHE/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# _apt cannot write into a private temporary folder; let it download into its own.
chmod 0755 "$work"

download() { (cd "$work" && apt-get download -qq tor-geoipdb >/dev/null 2>&1); }
if ! download; then
  # Fresh machine without package lists: fetch them once, then try again.
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq >/dev/null 2>&1 || true
  if ! download; then
    echo "fetch-geoip: 'apt-get download tor-geoipdb' failed; the IP-to-country database cannot be built" >&2
    exit 1
  fi
fi

deb=$(ls "$work"/tor-geoipdb_*.deb)
dpkg-deb -x "$deb" "$work/root"
if [ ! -s "$work/root/usr/share/tor/geoip" ]; then
  echo "fetch-geoip: $deb holds no usr/share/tor/geoip" >&2
  exit 1
fi
# Move into place in one step, so a half-unpacked copy is never taken for a whole one.
mkdir -p "$CACHE/usr/share"
rm -rf "$CACHE/usr/share/tor" "$CACHE/usr/share/doc"
mv "$work/root/usr/share/doc" "$CACHE/usr/share/doc" 2>/dev/null || true
mv "$work/root/usr/share/tor" "$CACHE/usr/share/tor"
echo "$FILE"
