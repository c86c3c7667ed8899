#!/usr/bin/env bash
# setup.sh [--tests]: installs the Debian packages that building and running the program need
# (scripts/run.sh); with --tests (scripts/test.sh) also those of the tests and benchmarks, and the
# unpacked second FTP server. Quiet when nothing is missing, and then one package query long.
set -euo pipefail
. "$(dirname "$0")/as-root.sh"

PROGRAM=(
  # build (the build folder is configured with its tests and benchmarks, which need their headers)
  cmake ninja-build g++ pkg-config
  libxxhash-dev
  googletest libgtest-dev libbenchmark-dev
  qt6-base-dev
  libcurl4-openssl-dev libsodium-dev libgd-dev libc-ares-dev libasound2-dev
  # compound-file name folding table (built from the Unicode character database)
  unicode-data
  # the running program: chart font, local time
  fonts-liberation2
  tzdata
)
TESTS=(
  libgif-dev
  # real servers and tools
  iproute2 util-linux libcrypt-dev
  vsftpd lighttpd perl php-cgi
  # a second FTP server's libraries: proftpd-core itself excludes vsftpd, so it is unpacked below
  libacl1 libcap2 libcrypt1 libhiredis0.14 libidn2-0 libmemcached11 libmemcachedutil2 libncursesw6
  libpam0g libpcre2-8-0 libpcre2-posix3 libssl3 libtinfo6 zlib1g
  curl
  dnsmasq-base
  python3 python3-aiosmtpd
  xvfb xauth libxcb1-dev
  # the page opener of a common desktop: the tests bring their own and must decide the same beside it
  xdg-utils
  # scheduled jobs: the real crontab program (tests use it in a private mount namespace)
  cron
  # screenshots of the program under Xvfb
  x11-apps xdotool imagemagick
  # which libraries the built program needs (readelf)
  binutils
  # utility widgets: independent BMP writer, an XEmbed tray for the tray icon
  netpbm trayer
  # utility classes: independent readers and writers, fuzzing
  coreutils python3-olefile libgsf-bin python3-mido midicsv clang libclang-rt-dev
  # benchmarks: the peers measured beside the whole job; instruction counts of whole runs (callgrind)
  analog webalizer goaccess
  valgrind
)

tests=0
case "${1:-}" in
  --tests) tests=1 ;;
  "") ;;
  *) echo "usage: scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac
packages=("${PROGRAM[@]}")
[ $tests = 1 ] && packages+=("${TESTS[@]}")

# One query for all of them; a package dpkg does not know prints nothing.
declare -A installed
while read -r name status; do
  [ "$status" = installed ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  as_root apt-get update -qq >/dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Data of the IP-to-country database (unpacked into a cache folder, not installed).
bash "$(dirname "$0")/fetch-geoip.sh" >/dev/null
if [ $tests = 1 ]; then
  # proftpd for the tests, beside vsftpd: Debian's FTP servers exclude each other as packages.
  bash "$(dirname "$0")/unpack-deb.sh" proftpd-core usr/sbin/proftpd >/dev/null
fi
