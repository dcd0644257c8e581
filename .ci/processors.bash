# Sourced by the CI scripts: processor_rows prints the rows of
# cmake/processors.txt (the Linux processors cross-built with Debian's cross
# compilers) as fields separated by "|" without the spaces around them, in
# its column order: processor, triplet, deb, glibc, qemu, uname, kernel,
# leaves, file, name. Read them with
#   while IFS='|' read -r processor triplet deb glibc qemu _; do ...; done \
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
