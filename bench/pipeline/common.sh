# Sourced by the pipeline benchmark scripts: the paths they share and the
# preparation of a run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# bench_paths WORKNAME: BUILD (absolute; default build-bench), RUNS (default
# 5), RESULTS (default bench/results) and WORK (default BUILD/WORKNAME),
# each from the environment where set there.
bench_paths() {
  BUILD=${BUILD:-$ROOT/build-bench}
  case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
  RUNS=${RUNS:-5}
  RESULTS=${RESULTS:-$ROOT/bench/results}
  WORK=${WORK:-$BUILD/$1}
}

# bench_prepare JOBS TARGET...: the benchmark's packages, the TARGETs built
# in BUILD with JOBS jobs where one of them is missing (klevir stands in
# tools/, the others in bench/), then an empty WORK as the current folder.
bench_prepare() {
  local jobs=$1 target missing=
  shift
  for target in "$@"; do
    if [ "$target" = klevir ]; then
      [ -x "$BUILD/tools/klevir" ] || missing=1
    else
      [ -x "$BUILD/bench/$target" ] || missing=1
    fi
  done
  bash "$ROOT/bench/install-deps.sh"
  if [ -n "$missing" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLEVIR_BENCH=ON \
      -DKLEVIR_TESTS=OFF >/dev/null
    cmake --build "$BUILD" -j "$jobs" --target "$@" >/dev/null
  fi
  rm -rf "$WORK"
  mkdir -p "$WORK" "$RESULTS"
  cd "$WORK"
}
