#!/usr/bin/env python3
"""Points the five instrument slots of a working directory's config_Korvex.xml
at the instruments of a running benchsim.

Reads benchsim's start-up lines ("<SLOT> <resource>" ... "READY") on standard
input. An existing configuration keeps its panel placements and settings; only
each simulated slot's port type becomes USB (free resource text) with the
simulator's resource name. Without a configuration, one is written with the
factory layout."""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

SLOTS = ["POWER", "LOAD", "AFG", "AFG_2", "PM"]
PANELS = [("TOP", 30, 15, 858, 936), ("ABOUT", 271, 413, 275, 375), ("LOG", 754, 3, 100, 930),
          ("PORT", 45, 93, 356, 755), ("MEASURE", 325, 3, 402, 930), ("CONTROL", 46, 3, 253, 611),
          ("GRAPH", 46, 621, 253, 311), ("INFO", 300, 3, 100, 930)]


def factory_config(workdir: Path) -> ET.Element:
    root = ET.Element("CONFIG")
    ET.SubElement(root, "ENV", racine=str(workdir), m_V3="0", m_V4="0", m_I3="0", m_I4="0", m_P3="0", m_P4="0")
    panel = ET.SubElement(root, "PANEL")
    for key, top, left, height, width in PANELS:
        ET.SubElement(panel, key, top=str(top), left=str(left), height=str(height), width=str(width))
    instruments = ET.SubElement(root, "INSTRUMENT")
    for key in SLOTS:
        slot = ET.SubElement(instruments, key, nbmodule="0", typeCOM="-1", LANG="0")
        ET.SubElement(slot, "RS232", num="1", baudRate="9600", dataBits="56", parity="49",
                      stopBits="50", flow="49", termchar="10")
        ET.SubElement(slot, "USB", num="")
        ET.SubElement(slot, "GPIB", num="1", numcarte="0")
        ET.SubElement(slot, "ETH", num="127.0.0.1", numcarte="0")
    return root


def read_resources(stream) -> dict:
    resources = {}
    for line in stream:
        line = line.strip()
        if line == "READY":
            return resources
        key, _, resource = line.partition(" ")
        if key in SLOTS:
            resources[key] = resource
    sys.exit("benchsim ended before it was ready")


def main() -> None:
    workdir = Path(sys.argv[1]).resolve()
    path = workdir / "config_Korvex.xml"
    resources = read_resources(sys.stdin)
    root = ET.parse(path).getroot() if path.exists() else factory_config(workdir)
    instruments = root.find("INSTRUMENT")
    for key, resource in resources.items():
        slot = instruments.find(key)
        slot.set("typeCOM", "2")
        slot.find("USB").set("num", resource)
    ET.ElementTree(root).write(path, xml_declaration=True, encoding="utf-8")
    for key, resource in resources.items():
        print(f"{key:6} {resource}")


if __name__ == "__main__":
    main()
