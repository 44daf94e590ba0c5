#!/usr/bin/env bash
# The README's two commands, exactly as written there, on a fresh Debian 12 minbase
# root: a package that scripts/install-deps.sh forgets cannot hide behind one this
# machine happened to have. The checkout is copied as committed, the corpus beside
# it as ../shared, as a newcomer's clone would sit.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
shared=$(realpath -m "${LUMENFOLD_SHARED:-$top/../shared}")

work=$(mktemp -d /var/tmp/lumenfold-fresh-root.XXXXXX)
trap 'rm -rf --one-file-system "$work"' EXIT
root=$work/root

# The archive this machine's apt already reaches, with the suites an installed
# system has (bookworm, bookworm-updates, bookworm-security).
mapfile -t archives < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' |
                        grep -E ' bookworm(-updates|-security)?$' | sort -u)
main_archive=$(printf '%s\n' "${archives[@]}" | awk '$2 == "bookworm" { print $1; exit }')
if [ -z "$main_archive" ]; then
    echo "fresh-root: this machine's apt names no bookworm archive" >&2
    exit 1
fi

started=$SECONDS
debootstrap --variant=minbase bookworm "$root" "$main_archive" > "$work/debootstrap.log" 2>&1 || {
    tail -n 30 "$work/debootstrap.log" >&2
    exit 1
}
printf 'deb %s main\n' "${archives[@]}" > "$root/etc/apt/sources.list"
echo "fresh-root: debootstrap took $((SECONDS - started)) s"

mkdir -p "$root/src"
git -C "$top" archive --prefix=lumenfold/ HEAD | tar -x -C "$root/src"
cp -R "$shared" "$root/src/shared"

# The two commands as the README gives them, on lines of their own.
readme_command() {
    grep -E "^    \./scripts/install-deps\.sh && cmake --workflow --preset $1( |\$)" "$top/README.md" |
        sed 's/^    //'
}
start_command=$(readme_command release)
test_command=$(readme_command test)
if [ -z "$start_command" ] || [ -z "$test_command" ]; then
    echo "fresh-root: the README does not give its two commands on lines of their own" >&2
    exit 1
fi

# The first builds and starts the window: it is shown on a virtual screen here,
# which the root reaches through the X server's abstract socket, and closed as a
# user closes it.
started=$SECONDS
echo "fresh-root: $start_command"
python3 "$top/.ci/start-and-close.py" -- "$top/.ci/in-root.sh" "$root" "$start_command"
echo "fresh-root: building and starting took $((SECONDS - started)) s"

started=$SECONDS
echo "fresh-root: $test_command"
"$top/.ci/in-root.sh" "$root" "$test_command"
echo "fresh-root: building and testing took $((SECONDS - started)) s"
