# Sourced by the scripts that install or fetch Debian packages.
# as_root COMMAND [ARG...]: runs COMMAND as root: as it is when this is root, else through sudo (which
# clears the environment, so a variable for COMMAND goes in as `as_root env NAME=VALUE COMMAND`).
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "$(basename "$0"): '$*' needs root, and there is no sudo: run it as root" >&2
    return 1
  fi
}
