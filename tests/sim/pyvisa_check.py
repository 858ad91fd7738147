#!/usr/bin/python3
"""An independent client against benchsim: Debian's pyvisa with its pure-Python
backend asks every instrument who it is over each transport (raw socket,
VXI-11 through the portmapper, pseudo-terminal serial line), and lxi-tools
does the same over VXI-11 when it is installed."""
import shutil
import socket
import subprocess
import sys

import pyvisa

BENCHSIM = sys.argv[1]
VXI11_BASE = "127.0.91.2"  # this test's own loopback addresses
IDENTITIES = {
    "POWER": "HEWLETT-PACKARD,6032A,0,fA.01.05sB.01.01",
    "LOAD": "HOECHERL&HACKL,DS1806,0,1.00/1.00",
    "AFG": "TEKTRONIX,AFG3252,C010001,SCPI:99.0 FV:3.1.2",
    "AFG_2": "TEKTRONIX,AFG3252,C010002,SCPI:99.0 FV:3.1.2",
    "PM": "YOKOGAWA,760401,91K000001,F1.01/1.00",
}
results = []


def check(name, got, expected):
    ok = got == expected
    results.append(ok)
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": got {got!r}, expected {expected!r}"), flush=True)


def start(*args):
    sim = subprocess.Popen([BENCHSIM, "--noise", "0", *args], stdout=subprocess.PIPE, text=True)
    resources = {}
    for line in sim.stdout:
        line = line.strip()
        if line == "READY":
            return sim, resources
        slot, resource = line.split(" ", 1)
        resources[slot] = resource
    raise RuntimeError("benchsim did not start")


def stop(sim):
    sim.terminate()
    check("benchsim exits cleanly", sim.wait(timeout=10), 0)


def ask_each(transport, resources, **options):
    rm = pyvisa.ResourceManager("@py")
    for slot, resource in resources.items():
        # benchsim names board 0; the plain TCPIP:: form means the same
        instrument = rm.open_resource(resource.replace("TCPIP0::", "TCPIP::"), timeout=3000, **options)
        try:
            check(f"{transport} {slot} *IDN?", instrument.query("*IDN?").strip(), IDENTITIES[slot])
            if slot == "POWER":
                instrument.write("VOLT 1.20E+01")
                check(f"{transport} {slot} VOLT?", instrument.query("VOLT?").strip(), "1.200000E+01")
        finally:
            instrument.close()
    rm.close()


def faults_over_vxi11(resource, control):
    """A read waits for a delayed reply, and times out when the instrument is silent."""
    def command(line):
        control.write(line + "\n")
        control.flush()
        return control.readline().strip()

    rm = pyvisa.ResourceManager("@py")
    afg = rm.open_resource(resource, timeout=2000)
    command("DELAY AFG 300")
    check("vxi11 delayed reply", afg.query("*IDN?").strip(), IDENTITIES["AFG"])
    command("DELAY AFG 0")
    command("SILENT AFG 1")
    try:
        afg.query("*IDN?")
        check("vxi11 silent instrument times out", "answered", "timed out")
    except pyvisa.errors.VisaIOError as error:
        check("vxi11 silent instrument times out", error.error_code, pyvisa.constants.StatusCode.error_timeout)
    command("SILENT AFG 0")
    check("vxi11 answers again", afg.query("*IDN?").strip(), IDENTITIES["AFG"])
    afg.close()
    rm.close()


def main():
    lines = {"read_termination": "\n", "write_termination": "\n"}

    sim, resources = start()
    try:
        ask_each("socket", resources, **lines)
    finally:
        stop(sim)

    sim, resources = start("--transport", "vxi11", "--vxi11-base", VXI11_BASE, "--control")
    try:
        check("vxi11 resource names", resources["PM"], "TCPIP0::127.0.91.6::INSTR")
        control = socket.create_connection(("127.0.0.1", int(resources.pop("CONTROL")))).makefile("rw")
        ask_each("vxi11", resources)
        faults_over_vxi11(resources["AFG"], control)
        if shutil.which("lxi"):
            out = subprocess.run(["lxi", "scpi", "-a", "127.0.91.3", "-t", "3", "*IDN?"],
                                 capture_output=True, text=True, timeout=20)
            check("lxi vxi11 LOAD *IDN?", out.stdout.strip(), IDENTITIES["LOAD"])
    finally:
        stop(sim)

    sim, resources = start("--transport", "pty", "--slots", "POWER,PM")
    try:
        ask_each("serial", resources, **lines)
    finally:
        stop(sim)

    passed = sum(results)
    print(f"{passed} passed, {len(results) - passed} failed")
    return 0 if passed == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
