#!/bin/bash
# Installs what `make bench` needs on a Debian 12 machine: the benchmark
# library, SQLite with FTS5, the fortune cookie files of the default corpus
# and, where they install, the Xapian tools of the second peer.
set -euo pipefail
have() { dpkg -s "$1" >/dev/null 2>&1; }
install() {
  local need=() p
  for p in "$@"; do have "$p" || need+=("$p"); done
  ((${#need[@]})) || return 0
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  if [ -z "${KLEVIR_APT_UPDATED:-}" ]; then
    $sudo apt-get update -qq || true
    export KLEVIR_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
}
install cmake ninja-build g++ libbenchmark-dev sqlite3 libsqlite3-dev fortunes fortunes-min
install xapian-tools xapian-examples || echo "install-deps: no Xapian tools; that peer is skipped" >&2
