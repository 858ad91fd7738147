#!/usr/bin/env bash
# When Debian's rpcbind holds port 111, benchsim registers its VXI-11 core
# channel there instead of answering the portmapper itself, and takes the
# registration back when it stops. Run in a private network and mount
# namespace so that the rpcbind started here disturbs nothing else.
# Usage: rpcbind_check.sh BENCHSIM PYTHON. Exit 77 (skipped) without namespaces or rpcbind.
set -u
benchsim=$1 python=$2
if [ "${INSIDE_NAMESPACE:-}" != 1 ]; then
  [ -x /usr/sbin/rpcbind ] || { echo "no rpcbind"; exit 77; }
  unshare -n -m true 2>/dev/null || { echo "no namespaces"; exit 77; }
  exec unshare -n -m env INSIDE_NAMESPACE=1 bash "$0" "$@"
fi
mount -t tmpfs tmpfs /run
ip link set lo up
/usr/sbin/rpcbind -f -w & rpcbind=$!
out=$(mktemp)
trap 'kill $rpcbind 2>/dev/null; wait $rpcbind 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 50); do rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done

"$benchsim" --transport vxi11 --slots LOAD,PM >"$out" & sim=$!
for _ in $(seq 50); do grep -q '^READY' "$out" && break; sleep 0.1; done
failed=0
rpcinfo -p 127.0.0.1 | grep -q '^ *395183 *1 *tcp' || { echo "FAIL core channel not registered"; failed=1; }
"$python" - <<'PY' || failed=1
import pyvisa
rm = pyvisa.ResourceManager("@py")
for name, identity in [("TCPIP::127.0.0.3::INSTR", "HOECHERL&HACKL,DS1806,0,1.00/1.00"),
                       ("TCPIP::127.0.0.6::INSTR", "YOKOGAWA,760401,91K000001,F1.01/1.00")]:
    got = rm.open_resource(name, timeout=3000).query("*IDN?").strip()
    assert got == identity, (name, got)
PY
kill $sim; wait $sim || { echo "FAIL benchsim exit status $?"; failed=1; }
rpcinfo -p 127.0.0.1 | grep -q '^ *395183' && { echo "FAIL registration left behind"; failed=1; }
[ $failed = 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $failed
