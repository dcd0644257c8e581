# Sourced by the CI scripts.

# processor_rows prints the rows of cmake/processors.txt (the Linux
# processors cross-built with Debian's cross compilers) as fields separated
# by "|" without the spaces around them, in its column order: processor,
# triplet, deb, glibc, qemu, file. Read them with
#   while IFS='|' read -r processor triplet deb glibc qemu file; do ...; done \
#     < <(processor_rows)
processor_rows() {
  sed -e '/^#/d' -e '/^[[:space:]]*$/d' -e 's/[[:space:]]*|[[:space:]]*/|/g' \
    -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' \
    "$(dirname "${BASH_SOURCE[0]}")/../cmake/processors.txt"
}

# The processors of processor_rows, one per line.
processor_names() {
  processor_rows | cut -d '|' -f 1
}

# Each suite runs as many tests at once as there are processors to run them
# (nproc: those this process may use), but no more than there are 4 GiB of
# memory free for: each test of String at its length limit holds 2 GiB and
# more, and skips where less than 4 GiB is free. CTEST_PARALLEL_LEVEL, when
# set, says otherwise.
set_test_jobs() {
  local jobs room
  if [[ -z ${CTEST_PARALLEL_LEVEL:-} ]]; then
    jobs=$(nproc)
    room=$(awk '/^MemAvailable:/ { print int($2 / (4 * 1024 * 1024)) }' \
      /proc/meminfo)
    ((jobs <= room)) || jobs=$room
    ((jobs >= 1)) || jobs=1
    export CTEST_PARALLEL_LEVEL=$jobs
  fi
}

# Runs the command that follows as the step named $1, timed. The times of
# the steps are printed when the script ends, passed or failed (the failed
# step last).
step_times=()
step_name=""
step() {
  step_name=$1 step_start=$SECONDS
  shift
  echo "== $step_name"
  "$@"
  step_times+=("$(printf '%6d s  %s' $((SECONDS - step_start)) "$step_name")")
  step_name=""
}
print_step_times() {
  [[ -n $step_name ]] && step_times+=("$(printf '%6d s  %s (failed)' \
    $((SECONDS - step_start)) "$step_name")")
  ((${#step_times[@]})) || return 0
  echo "== each step took (${SECONDS} s in all):"
  printf '%s\n' "${step_times[@]}"
}
trap print_step_times EXIT

# Dates every entry of every artifact built from here on by the commit
# checked out (SOURCE_DATE_EPOCH, which CPack and debhelper honour).
date_artifacts_by_commit() {
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
}

# The Debian packages (.ci/build-debs, for the architectures given, else
# every one) in build/debian/, from the commit's source as a clone has it.
make_debs() {
  local version
  version=$(dpkg-parsechangelog -S Version)
  rm -rf build/debian
  mkdir -p build/debian
  git archive --prefix="decrypt-$version/" HEAD | tar -x -C build/debian
  .ci/build-debs "build/debian/decrypt-$version" "$@"
}

# The names of the files a whole release of version $1 holds, but
# SHA256SUMS, one per line.
release_files() {
  local version=$1 processor deb
  echo "decrypt-$version.tar.gz"
  echo "decrypt-$version-windows-x86_64.zip"
  echo "decrypt_${version}_$(dpkg --print-architecture).deb"
  echo "decrypt-$version-linux-x86_64.tar.gz"
  while IFS='|' read -r processor _ deb _; do
    echo "decrypt_${version}_$deb.deb"
    echo "decrypt-$version-linux-$processor.tar.gz"
  done < <(processor_rows)
}

# Puts the artifacts given in folder $1, with the commit's source archive
# (git archive: the source the archives' notices point to) and SHA256SUMS
# over all of them. The commit must be checked out, without changes.
collect_artifacts() {
  local folder=$1 version
  shift
  version=$(dpkg-parsechangelog -S Version)
  rm -rf "$folder"
  mkdir -p "$folder"
  cp -- "$@" "$folder/"
  git archive --format=tar.gz --prefix="decrypt-$version/" \
    -o "$folder/decrypt-$version.tar.gz" HEAD
  (cd "$folder" && export LC_ALL=C && sha256sum -- * >SHA256SUMS)
}
