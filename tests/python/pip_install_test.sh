#!/bin/sh
# pip install . into a fresh virtualenv that sees Debian's packages, with no
# package index, then import cbgen from another folder: the module pip put
# in the virtualenv, of the project's version.
#   pip_install_test.sh BUILD SOURCE VERSION
set -eu
build=$1 source=$2 version=$3
work=$build/pip-install-test
rm -rf "$work"
mkdir -p "$work/elsewhere"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
cd "$source"
# The build folder's module target, brought up to date, goes into the wheel.
CBGEN_CMAKE_BUILD=$build CBGEN_SETUP_BUILD=$work/setup \
  "$work/venv/bin/pip" install --no-build-isolation --no-index --no-cache-dir --quiet .
cd "$work/elsewhere"
unset PYTHONPATH
got=$("$work/venv/bin/python" -c 'import cbgen; print(cbgen.__version__); print(cbgen.__file__)')
echo "$got"
[ "$(echo "$got" | head -n 1)" = "$version" ]
case "$(echo "$got" | tail -n 1)" in
  "$work/venv/"*) ;;
  *) echo "cbgen was not imported from the virtualenv" >&2; exit 1 ;;
esac
