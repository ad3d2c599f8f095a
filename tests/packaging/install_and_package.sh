#!/usr/bin/env bash
# Checks a build tree as a packager does.
#   install_and_package.sh BUILD install
#     scripts/install into a DESTDIR (prefix /usr): the exact file list,
#     stripped programs, icon sizes, valid metainfo and desktop entry under one
#     id, manual pages without warnings, a working bash completion; then that
#     scripts/uninstall removes every file.
#   install_and_package.sh BUILD package
#     the Debian package CPack makes: its fields, no lintian error, the same
#     bytes each time (time stamps from SOURCE_DATE_EPOCH or the last commit),
#     and in a hardened Release tree no lintian hardening tag on the programs.
set -u
usage="usage: $0 BUILD install|package"
build=$(realpath "${1:?$usage}")
mode=${2:?$usage}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dest=$work/root
id=org.orvelle.Orvelle
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
version=$("$build/orvelle-cli" --version | head -n 1) && version=${version#orvelle-cli }

check_install() {
    DESTDIR=$dest "$root/scripts/install" "$build" /usr >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "scripts/install"; }

    expected=(
        usr/bin/orvelle usr/bin/orvelle-cli
        usr/share/applications/$id.desktop
        usr/share/metainfo/$id.metainfo.xml
        usr/share/icons/hicolor/scalable/apps/$id.svg
        usr/share/man/man1/orvelle.1.gz usr/share/man/man1/orvelle-cli.1.gz
        usr/share/bash-completion/completions/orvelle-cli
        usr/share/doc/orvelle/copyright usr/share/doc/orvelle/changelog.gz
    )
    sizes=(16 22 24 32 48 64 128 256 512)
    for size in "${sizes[@]}"; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png"); done
    diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$dest" && find . -type f -printf '%P\n' | sort) \
        || fail "the installed files differ from the list above (< missing, > unexpected)"

    for program in orvelle orvelle-cli; do
        file "$dest/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
    done

    cli=$dest/usr/bin/orvelle-cli
    for size in "${sizes[@]}"; do
        info=$("$cli" info "$dest/usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
        [[ $info == *"\"mode\": \"RGBA\", \"width\": $size, \"height\": $size,"* ]] || fail "icon $size: $info"
    done

    appstreamcli validate --no-net "$dest/usr/share/metainfo/$id.metainfo.xml" >"$work/as.log" 2>&1 \
        || { cat "$work/as.log"; fail "appstreamcli validate"; }
    metainfo=$(cat "$dest/usr/share/metainfo/$id.metainfo.xml")
    [[ $metainfo == *"<id>$id</id>"* && $metainfo == *"<launchable type=\"desktop-id\">$id.desktop</launchable>"* ]] \
        || fail "the metainfo's id or launchable is not $id"
    [[ $metainfo == *"<release version=\"$version\""* ]] || fail "the metainfo has no release $version"
    desktop-file-validate "$dest/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
    grep -qx "Icon=$id" "$dest/usr/share/applications/$id.desktop" || fail "the desktop entry's icon is not $id"
    grep -Eq '%[fFuU]|^MimeType=' "$dest/usr/share/applications/$id.desktop" \
        && fail "the desktop entry claims files for a window that opens none"

    for page in orvelle orvelle-cli; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$dest/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
        [[ -z $warnings ]] || fail "man $page: $warnings"
        zcat "$dest/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH .* \"Orvelle $version\"" || fail "man $page does not name version $version"
    done

    # Every option the program's help lists ("  -j, --jobs N" or "      --frame N") is in the manual
    # page, short form and long; the completion offers each long one.
    options=$("$cli" --help | sed -nE 's/^  (-[a-zA-Z]), (--[a-z-]+).*/\1 \2/p; s/^      (--[a-z-]+).*/\1/p')
    [[ $options == *--frame* && $options == *-j* ]] || fail "no options found in the help: $options"
    for option in $options; do
        described=${option//-/\\-}
        [[ $option == --* ]] || described="\\fB$described\\fR"  # "\fB\-j\fR", not the "\-j" in "\-\-jobs"
        zcat "$dest/usr/share/man/man1/orvelle-cli.1.gz" | grep -qF -- "$described" \
            || fail "orvelle-cli(1) does not describe $option"
        [[ $option == --* ]] || continue
        grep -qE -- "(^|[ '])$option( |'|$)" "$dest/usr/share/bash-completion/completions/orvelle-cli" \
            || fail "the completion does not offer $option"
    done

    # The completion, as bash-completion loads it, on a few command lines.
    completion=$dest/usr/share/bash-completion/completions/orvelle-cli
    complete_line() {  # words... -> the candidates for the last word
        bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
                 COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
                 _orvelle_cli orvelle-cli "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"; printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' \
            _ "$completion" "$@"
    }
    while IFS='|' read -r line want; do
        read -ra words <<<"$line"
        [[ $line == *' ' ]] && words+=("")
        got=$(complete_line "${words[@]}")
        [[ $got == "$want" ]] || fail "completing '$line': '$got', expected '$want'"
    done <<'CASES'
orvelle-cli c|convert
orvelle-cli |--help --version convert info rgba
orvelle-cli convert a.png b.png --fl|--flip
orvelle-cli convert a.png b.png --flip |horizontal vertical
orvelle-cli convert a.png b.png --rotate |-90 180 90
orvelle-cli rgba a.png --d|--display
orvelle-cli info a.png --d|
orvelle-cli info a.png b.png --|--frame --help --jobs
orvelle-cli convert a.png b.png --p|--progress
orvelle-cli convert a.png b.png -f |bmp gif icns ico jpeg png tiff webp
orvelle-cli convert a.png -o out -q |
orvelle-cli convert a.png b.png -- --|
orvelle-cli info -- a.png --|
CASES

    DESTDIR=$dest "$root/scripts/uninstall" "$build" >/dev/null || fail "scripts/uninstall"
    left=$(find "$dest" -type f)
    [[ -z $left ]] || fail "left after uninstall: $left"
}

# cpack into $work/$1, with the environment that follows; prints the package's path.
make_package() {
    local folder=$work/$1
    shift
    (cd "$build" && env "$@" cpack -G DEB -B "$folder" >"$folder.log" 2>&1) || { cat "$folder.log"; fail "cpack"; }
    ls "$folder"/orvelle_*.deb 2>/dev/null | head -n 1
}

# Every time stamp in the package $1, as seconds since the epoch: each ar
# member's header (its 12 characters at offset 16 carry the seconds, which
# `ar tv` rounds to minutes) and each file of the control and data archives.
time_stamps() {
    local offset=8 length header member
    length=$(stat -c %s "$1")
    while [ "$offset" -lt "$length" ]; do
        header=$(dd if="$1" bs=1 skip="$offset" count=60 2>/dev/null)
        echo $((${header:16:12}))
        offset=$((offset + 60 + ${header:48:10} + ${header:48:10} % 2))
    done
    for member in control.tar.gz data.tar.gz; do
        ar p "$1" "$member" | tar -tvz --full-time | awk '{print $4 " " $5}' |
            while read -r stamp; do date -u -d "$stamp" +%s; done
    done
}

check_package() {
    # As Debian's reproducible-builds checks do: the same tree twice gives the
    # same bytes, every time stamp the last commit's unless SOURCE_DATE_EPOCH
    # names another.
    deb=$(make_package package -u SOURCE_DATE_EPOCH)
    again=$(make_package package-again -u SOURCE_DATE_EPOCH)
    dated=$(make_package package-dated SOURCE_DATE_EPOCH=1700000000)
    if [[ -n $deb && -n $again && -n $dated ]]; then
        cmp "$deb" "$again" || fail "two packages of the same tree differ"
        # Outside a git work tree the release date stands in for the commit.
        commit=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
            commit=$(sed -n 's/.*set(epoch "\([0-9]*\)").*/\1/p' "$build/packaging/source_date_epoch.cmake")
        stamps=$(time_stamps "$deb" | sort -u | xargs)
        [[ $stamps == "$commit" ]] || fail "time stamps $stamps, not the last commit's $commit"
        stamps=$(time_stamps "$dated" | sort -u | xargs)
        [[ $stamps == 1700000000 ]] || fail "with SOURCE_DATE_EPOCH=1700000000, time stamps $stamps"
    else
        fail "cpack did not make the three packages"
    fi
    if [[ -n $deb ]]; then
        field() { dpkg-deb -f "$deb" "$1"; }
        [[ $(field Section) == graphics ]] || fail "Section: $(field Section)"
        [[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
        [[ $(field Depends) == *libqt6widgets6* ]] || fail "Depends has no Qt: $(field Depends)"
        [[ $(field Recommends) == *fonts-noto-color-emoji*qt6-wayland* ]] || fail "Recommends: $(field Recommends)"
        lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian reports an error"; }
        if grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt" &&
            grep -qx 'ORVELLE_HARDEN:BOOL=ON' "$build/CMakeCache.txt"; then
            lintian --display-info "$deb" 2>&1 | grep 'hardening-' && fail "lintian reports the hardening above missing"
        fi
    else
        fail "cpack made no package"
    fi
}

case $mode in
    install) check_install ;;
    package) check_package ;;
    *) echo "$usage" >&2; exit 2 ;;
esac
[[ $failures -eq 0 ]] && echo "$mode checked"
exit $((failures > 0))
