#!/usr/bin/env bash
# Fetches Debian's tor-geoipdb package (IPv4 ranges with country codes, from the IPFire location
# database, CC BY-SA 4.0) and unpacks it into a cache folder. The package is only unpacked, never
# installed: installing it would pull in the tor daemon. Prints the path of the IPv4 text file.
# Idempotent: an unpacked copy is used as it is.
set -euo pipefail
exec bash "$(dirname "$0")/unpack-deb.sh" tor-geoipdb usr/share/tor/geoip ${VANTREL_GEOIP_CACHE:+"$VANTREL_GEOIP_CACHE"}
