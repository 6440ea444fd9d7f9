#!/usr/bin/env python3
"""Writes the seed tables of the fuzz targets: the tables of the C++ tests,
one file each, in acpi_table_fuzz/ and package_signature_fuzz/ beside this script
(a directory per fuzz target, named as the target)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def table(sig, body=b"", oem_id=b"CORVIT", oem_table_id=b"TESTTABL", length=None):
    header = sig + b"\0\0\0\0" + bytes([2, 0]) + oem_id + oem_table_id
    header += struct.pack("<I", 1) + b"CRVT" + struct.pack("<I", 1)
    t = bytearray(header + body)
    t[4:8] = struct.pack("<I", len(t) if length is None else length)
    return bytes(t)


def fadt(size, lvl2, lvl3, claimed=None):
    t = bytearray(table(b"FACP", b"\xa3" * (size - 36), length=claimed or size))
    if size >= 100:
        t[96:100] = struct.pack("<HH", lvl2, lvl3)
    return bytes(t)


def iso(irq, flags, gsi=None):
    return bytes([2, 10, 0, irq]) + struct.pack("<IH", irq if gsi is None else gsi, flags)


def madt(structures):
    return table(b"APIC", struct.pack("<II", 0xFEE00000, 1) + structures)


def remapping(kind, scopes, length=None):
    s = bytearray(struct.pack("<HHBBHQ", kind, 0, 0, 0, 0, 0xFED90000) + scopes)
    s[2:4] = struct.pack("<H", len(s) if length is None else length)
    return bytes(s)


def scope(kind, bus, dev, fn, length=8):
    return bytes([kind, length, 0, 0, 0, bus, dev, fn])


def dmar(structures):
    return table(b"DMAR", bytes([38, 1]) + bytes(10) + structures)


def package(name, content):
    return b"\x08" + name + b"\x12" + content


debug_port = bytes.fromhex("5b8044424 75f010b020401".replace(" ", ""))
eisa = bytes.fromhex("0c41d00a06")
uid_sm = bytes.fromhex("085f5549440d534d493000")
hpet = bytes.fromhex("919361009461 0c00e1f505".replace(" ", ""))
adr = bytes.fromhex("085f41445 20c02001f00".replace(" ", ""))
lapic = bytes([0, 8, 0, 0, 1, 0, 0, 0])
three = lapic + iso(0, 0, 2) + iso(5, 0x0D) + iso(9, 0x0D) + iso(10, 0x0D)

tables = {
    "dsdt_debug_port_and_vbox": table(b"DSDT", b"VBOX" + debug_port),
    "dsdt_drac": table(b"DSDT", b"DRAC..PNP0C01"),
    "dsdt_smi": table(b"DSDT", b"SMI resources SMI interface"),
    "ssdt_hotplug": table(b"SSDT", b"CPU Hotplug resources PCI Hotplug resources"),
    "dsdt_uid_sm": table(b"DSDT", eisa + b"\xa3" * 40 + uid_sm),
    "dsdt_prt": table(b"DSDT", package(b"PRTP", bytes([0x0A, 0x80, 0x12, 0x0B])) + b"\xa3" * 4
                      + package(b"PRTA", bytes([0x0A, 0x80, 0x12, 0x0B])) + b"\xa3" * 4),
    "dsdt_hpet": table(b"DSDT", b"HPET" + hpet),
    "dsdt_links": table(b"DSDT", b"LNKE LNKH GSIE GSIH"),
    "dsdt_gper": table(b"DSDT", b"GPER PHPR PNP0A06"),
    "dsdt_d0fa": table(b"DSDT", b"D0FA" + adr),
    "ssdt_bochs": table(b"SSDT", oem_id=b"BOCHS "),
    "ssdt_ovmf": table(b"SSDT", b"ovmf"),
    "ssdt_xen": table(b"SSDT", b"Xen"),
    "ssdt_four_sevens": table(b"SSDT", oem_table_id=b"ABCD7777"),
    "ssdt_six_sevens": table(b"SSDT", oem_table_id=b"777777AB"),
    "facp_96": fadt(96, 0, 0),
    "facp_244": fadt(244, 0x0065, 0x03E9),
    "facp_truncated": fadt(200, 0x0065, 0x03E9, 244),
    "apic_three_irqs": madt(three),
    "apic_qemu": madt(three + iso(11, 0x0D)),
    "apic_edge": madt(three + iso(11, 0x05)),
    "apic_lying_length": madt(bytes([4, 200]) + three),
    "dmar_ioapic": dmar(remapping(0, scope(3, 0xFF, 0, 0))),
    "dmar_sub_hierarchy": dmar(remapping(1, scope(1, 0, 2, 0)) + remapping(0, scope(2, 0, 2, 0))),
    "dmar_lying_length": dmar(remapping(0, scope(3, 0xFF, 0, 0), 200)),
    "dmar_lying_scope": dmar(remapping(0, scope(3, 0xFF, 0, 0, 9))),
    "short": table(b"DSDT", b"QEMU")[:35],
}

signatures = {
    "prtp_first": b"PRTP" + b"\0" + package(b"PRTP", bytes([6, 4, 0x0C, 0x41, 0, 0, 0])) + b"\xa3" * 4,
    "prtp_passed_over": b"PRTP" + b"\0" + package(b"PRTP", bytes(7 * [1])) + package(b"PRTP", b"\x01\x33")
                        + b"\xa3" * 8,
    "prtp_at_end": b"PRTP" + b"\0" + package(b"PRTP", bytes([1, 1, 1, 1, 1])),
    "prta_pair": b"PRTA" + tables["dsdt_prt"],
}

for sub, seeds in (("acpi_table_fuzz", tables), ("package_signature_fuzz", signatures)):
    os.makedirs(os.path.join(HERE, sub), exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(HERE, sub, name), "wb") as f:
            f.write(data)
