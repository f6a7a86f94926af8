#!/bin/sh
# Runs a Windows program under Wine with the ANSI code page 1251, in a Wine prefix of its own
# under <work folder> (Wine takes the code page from the locale it starts under, so the shared
# prefix of the other tests is left alone). The locale is compiled there once, from the
# system's locale sources (package locales), so nothing on the host has to be set up for it.
# Usage: with_code_page.sh <work folder> <wine-run.sh> <program> [arguments...]
set -e
work="$1"
shift
mkdir -p "$work"
if [ ! -f "$work/locales/ru_RU.UTF-8/LC_CTYPE" ]; then
  mkdir -p "$work/locales"
  localedef -i ru_RU -f UTF-8 "$work/locales/ru_RU.UTF-8" || true
  [ -f "$work/locales/ru_RU.UTF-8/LC_CTYPE" ]
fi
LOCPATH="$work/locales"
LC_ALL=ru_RU.UTF-8
WINEPREFIX="$work/prefix"
export LOCPATH LC_ALL WINEPREFIX
exec "$@"
