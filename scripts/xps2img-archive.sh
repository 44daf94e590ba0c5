#!/usr/bin/env bash
# Converts a large archive of XPS documents with xps2img, spread by GNU parallel
# (Debian's "parallel") over this machine's cores or over many machines.
#
#   xps2img-archive.sh [-S LOGIN]... [--slf LOGINFILE] [-0] OUTDIR [XPS2IMG OPTION]... \
#       < LIST > report.jsonl
#
# LIST holds the documents' paths, one a line (with -0: each ended by a NUL, as
# find -print0 writes them), relative to the current folder. Every document's
# pages go to OUTDIR/ITS PATH/ (OUTDIR/2019/a.xps/a-1.jpeg ...), so documents
# of one name in different folders never meet; OUTDIR is relative as well,
# and over other machines it may go up with ".." only at its start.
# Standard output is the --json report of every run, merged: each run's lines
# come out together when it ends.
#
# Without -S or --slf every document is converted here, as many at a time as
# there are cores. -S LOGIN and --slf FILE are GNU parallel's own ("8/user@host",
# one login a line in FILE): then each document is copied to a machine
# (--transfer), converted in a working folder of its own there, its pages are
# copied back (--return) and both are removed there (--cleanup). Each machine
# needs xps2img on its PATH, or at $XPS2IMG.
#
# One document per xps2img run, each run on one thread (-j 1; an option given
# here comes later and wins): a job slot per core serves archives of small
# documents best. The exit code is GNU parallel's: 0 when every document was
# converted, else the number of runs that failed (101: more than 100); the
# report says which and why.
set -euo pipefail

usage() {
    sed -n '5,6p' "$0" | sed 's/^# *//' >&2
    exit 2
}

parallel_options=()
logins=()
while [ $# -gt 0 ]; do
    case "$1" in
    -S | --sshlogin)
        [ $# -ge 2 ] || usage
        logins+=(--sshlogin "$2")
        shift 2
        ;;
    --slf | --sshloginfile)
        [ $# -ge 2 ] || usage
        logins+=(--sshloginfile "$2")
        shift 2
        ;;
    -0 | --null)
        parallel_options+=(--null)
        shift
        ;;
    -*) usage ;;
    *) break ;;
    esac
done
[ $# -ge 1 ] || usage
outdir=$1
shift
case "$outdir" in
/*)
    echo "xps2img-archive.sh: OUTDIR must be relative to the current folder, so that the pages come back to the same place: '$outdir'" >&2
    exit 2
    ;;
esac

# The command each job runs, through the login shell of the machine it runs
# on; parallel quotes the document's path ({}) itself.
pages=$(printf '%q' "$outdir")/{}
convert="mkdir -p $pages && $(printf '%q ' "${XPS2IMG:-xps2img}" -j 1 --json --no-progress "$@")"
convert+="-o $pages -- {}"
command=$convert
returned=$outdir/{}

if [ ${#logins[@]} -gt 0 ]; then
    # GNU parallel brings the pages back from the same path below the job's
    # working folder there, and removes only what lies below it: pages above
    # it, in an OUTDIR that starts with "..", would stay on the machine. The
    # job converts that many folders down instead, so OUTDIR lands inside
    # its working folder (the report's paths stay those of this machine),
    # and what comes back is named from the working folder on ("/./").
    ups=0
    below=$outdir
    while :; do
        case "$below" in
        ../*) below=${below#../} ups=$((ups + 1)) ;;
        ..) below='' ups=$((ups + 1)) ;;
        ./*) below=${below#./} ;;
        *) break ;;
        esac
    done
    case "/$below/" in
    //)
        echo "xps2img-archive.sh: OUTDIR must name a folder of its own, not '$outdir', when the documents are converted on other machines" >&2
        exit 2
        ;;
    */../*)
        echo "xps2img-archive.sh: OUTDIR may go up with '..' only at its start when the documents are converted on other machines: '$outdir'" >&2
        exit 2
        ;;
    esac
    if [ "$ups" -gt 0 ]; then
        down=.xps2img-archive-down
        for ((i = 1; i < ups; i++)); do down+=/d; done
        command="mkdir -p \"$down/\$(dirname -- {})\" && mv -- {} $down/{} && cd $down && $convert; "
        command+='status=$?; cd "$OLDPWD" && rm -rf .xps2img-archive-down; exit $status'
        returned=${outdir%"$below"}./$below/{}
    fi
fi

if [ ${#logins[@]} -gt 0 ]; then
    # rsync 3.2.4 and later quote the remote file names themselves; GNU parallel
    # already has, and a name with a space would not come back.
    export RSYNC_OLD_ARGS=1
    # A job's cleanup removes ~/.parallel/tmp once it is empty, while the next
    # job on that machine may be making its working folder in it: that job's
    # mkdir then fails. A file of ours keeps the folder there.
    parallel --nonall "${logins[@]}" 'mkdir -p .parallel/tmp && touch .parallel/tmp/xps2img-archive.keep'
    parallel_options+=("${logins[@]}" --workdir ... --transfer --return "$returned" --cleanup)
fi
exec parallel "${parallel_options[@]}" "$command"
