#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need. Idempotent and quiet when
# everything is already there.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  libxxhash-dev
  googletest libgtest-dev libbenchmark-dev
  qt6-base-dev
  libcurl4-openssl-dev libsodium-dev libgd-dev libc-ares-dev libasound2-dev
  libgif-dev
  fonts-liberation2
  tzdata
  # tests: real servers and tools
  iproute2 util-linux libcrypt-dev
  vsftpd lighttpd perl php-cgi
  # a second FTP server's libraries: proftpd-core itself excludes vsftpd, so it is unpacked below
  libacl1 libcap2 libcrypt1 libhiredis0.14 libidn2-0 libmemcached11 libmemcachedutil2 libncursesw6
  libpam0g libpcre2-8-0 libpcre2-posix3 libssl3 libtinfo6 zlib1g
  curl
  dnsmasq-base
  python3 python3-aiosmtpd
  xvfb xauth libxcb1-dev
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
  # benchmarks: the peers measured beside the whole job
  analog webalizer goaccess
  # compound-file name folding table (built from the Unicode character database)
  unicode-data
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "setup: installing ${missing[*]}" >&2
  $SUDO apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Data of the IP-to-country database (unpacked into a cache folder, not installed).
bash "$(dirname "$0")/fetch-geoip.sh" >/dev/null
# proftpd for the tests, beside vsftpd: Debian's FTP servers exclude each other as packages.
bash "$(dirname "$0")/unpack-deb.sh" proftpd-core usr/sbin/proftpd >/dev/null
