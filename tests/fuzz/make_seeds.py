#!/usr/bin/env python3
"""Writes the seeds of the fuzz targets that start from files of the project
(farms, property lists, certificates) or need shapes too large to type:
JSON nested deep, with long texts and with many members. Run from anywhere;
it rewrites tests/fuzz/seeds/<target>/ for the targets it knows and the
crash-* reproducers beside them. The seeds it writes are committed."""
import json
import os
import re
import ssl
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SEEDS = os.path.join(HERE, "seeds")

# JsonCpp refuses nesting past 1,000 levels by throwing: the seeds run in CI
# stay below it, the reproducer at the limit lies outside the seed folders.
DEEP = 990
PAST_LIMIT = 1001
LONG = 16 * 1024
WIDE = 1000


def write(target, name, data):
    folder = os.path.join(SEEDS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def write_crash(name, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(SEEDS, name), "wb") as out:
        out.write(data)


def deep(depth, inner="0"):
    return "[" * depth + inner + "]" * depth


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


# --- the farm file ---------------------------------------------------------------------------
def farm_seeds():
    t = "fuzz_sim_farm"
    for path in ("emulator/farms/default.json", "tests/system/farms/system.json",
                 "tests/system/farms/sensor-update.json"):
        write(t, os.path.basename(path), read(path))
    drive = {"name": "d0", "model": "Korvane Roaming Disk M20", "bridge": "sata",
             "security": "v1.1-hash", "state": "locked", "password": "p", "serial": "S",
             "firmware": "F", "sArea": {"status": 1, "version": "01000000"},
             "volumes": [{"mountPath": "/Volumes/R", "totalBytes": 10, "freeBytes": 5}]}
    base = json.dumps({"language": 59, "drives": [drive]})
    write(t, "deep", base.replace('"serial": "S"', '"serial": ' + deep(DEEP, '"S"')))
    long_drive = dict(drive, model="M" * LONG, userName="U" * LONG)
    write(t, "long", json.dumps({"language": 59, "drives": [long_drive]}))
    wide = [dict(drive, name="d%d" % i) for i in range(WIDE // 20)]
    write(t, "wide", json.dumps({"language": 59, "drives": wide}))
    write(t, "wide_volumes", json.dumps({"language": 59, "drives": [dict(
        drive, volumes=[{"mountPath": "/V%d" % i, "totalBytes": i, "freeBytes": i} for i in range(WIDE)])]}))
    write_crash("crash-fuzz_sim_farm-deep-1001", base.replace('"serial": "S"', '"serial": ' + deep(PAST_LIMIT, '"S"')))


# --- the simulator's event feed --------------------------------------------------------------
def feed_line(event, name, vendor=0x2B1C, product=0x0101, size=1000204886016, ro=False):
    return json.dumps({"deviceKey": name, "event": event, "mediaSize": size, "productId": product,
                       "readOnly": ro, "vendorId": vendor}, separators=(",", ":")) + "\n"


def feed(history, pieces):
    """First byte: history length; then a length byte before each piece."""
    out = bytes([len(history)]) + history
    for piece in pieces:
        while piece:
            out += bytes([min(len(piece), 255)]) + piece[:255]
            piece = piece[255:]
    return out


def feed_seeds():
    t = "fuzz_event_feed"
    a = feed_line("arrival", "m20-hash").encode()
    r = feed_line("removal", "m20-hash").encode()
    write(t, "arrival_removal", feed(b"", [a, r]))
    write(t, "history", feed(a[:40], [a[40:], feed_line("arrival", "m40", product=0x0201, ro=True).encode()]))
    write(t, "split", feed(b"", [a[:7], a[7:30], a[30:] + r[:3], r[3:]]))
    write(t, "deep", feed(b"", [('{"event":"arrival","vendorId":1,"productId":2,"deviceKey":' +
                                 deep(DEEP, '"x"') + '}\n').encode()]))
    write(t, "long", feed(b"", [feed_line("arrival", "n" * 4096).encode()]))
    wide = "{" + ",".join('"k%d":%d' % (i, i) for i in range(WIDE)) + ',"event":"arrival","vendorId":1,"productId":2}\n'
    write(t, "wide", feed(b"", [wide.encode()]))
    write_crash("crash-fuzz_event_feed-deep-1001", feed(b"", [('{"event":"arrival","deviceKey":' +
                                                            deep(PAST_LIMIT, '"x"') + '}\n').encode()]))


# --- property lists --------------------------------------------------------------------------
def plist_seeds():
    t = "fuzz_property_list"
    for path in ("driver/Info.plist.in", "resources/install/Info.plist.in",
                 "resources/install/DriverInfo.plist.in", "resources/install/LaunchAgent.plist.in"):
        text = re.sub(r"@[A-Z0-9_]+@", "com.example.value", read(path))
        write(t, os.path.basename(path).replace(".in", "").replace(".plist", "") + ".plist", text)
    head = '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
    tail = "</dict>\n</plist>\n"
    nested = "<array>" * 63 + "<string>x</string>" + "</array>" * 63
    write(t, "deep", head + "<key>Nested</key>" + nested + "\n<key>CFBundleVersion</key><string>1</string>\n" + tail)
    write(t, "too_deep", head + "<key>Nested</key>" + "<dict>" * 70 + "</dict>" * 70 + tail)
    write(t, "long", head + "<key>CFBundleVersion</key><string>" + "&amp;" * (LONG // 5) + "</string>\n" + tail)
    write(t, "wide", head + "".join("<key>K%d</key><string>v&lt;%d&gt;</string>\n" % (i, i) for i in range(WIDE)) + tail)


# --- certificates ----------------------------------------------------------------------------
def certificate_seeds():
    t = "fuzz_certificate"
    for name in ("RootCA.crt", "OtherCA.crt", "ComodoCA.crt"):
        pem = read(os.path.join("tests/update/ca", name))
        write(t, name.replace(".crt", ".der"), ssl.PEM_cert_to_DER_cert(pem))


# --- containers ------------------------------------------------------------------------------
def container_seeds():
    t = "fuzz_container"
    # An odd first byte: a well-made header announcing the length, then the body.
    for length, body in ((0, b""), (5, bytes(16)), (16, bytes(range(16))), (33, bytes(48)), (33, bytes(32)),
                         (0xFFFFFFFF, bytes(64))):
        write(t, "header_%d_%d" % (length, len(body)), b"\x01" + struct.pack("<I", length) + body)
    write(t, "raw", b"\x00" + bytes(range(64)))


# --- the simulator's answers, as the application reads them -----------------------------------
def answer(data):
    return json.dumps({"RespDetails": {"RespData": data}}, indent=3)


def sim_answer_script(choice, answers):
    return bytes([choice]) + b"\x01".join(a.encode() for a in answers)


def scsi_answers(data, sense):
    """One SCSI command: go-ahead, outcome, then the data or the sense."""
    out = ["ACK"]
    if not sense or data:
        result = {"dataSize": len(data), "senselen": len(sense)}
        result.update({"d%d" % i: b for i, b in enumerate(data)})
        result.update({"s%d" % i: b for i, b in enumerate(sense)})
        text = json.dumps(result, indent=3)
        out += [json.dumps({"RespDetails": {"Result": 0}}), answer(str(len(text) * 4 + 4)), text]
    else:
        sense_object = {"senselen": len(sense)}
        sense_object.update({"s%d" % i: b for i, b in enumerate(sense)})
        out += [json.dumps({"RespDetails": {"Result": 2}}), answer(sense_object)]
    return out + ["ACK"]


def sim_answer_seeds():
    t = "fuzz_sim_answers"
    ping = answer("TRUE")
    record = lambda i: answer({"DriveID": "disk%d" % (4 + i), "phynum": str(4096 + i),
                               "ControllerNum": "0", "devType": 2, "ssdType": 1 + i % 2})
    space = answer({"FreeSpace": "900000000000", "TotalSpace": "1000000000000"})
    # Language, connection, scan of two drives, their volume space.
    scan = [ping, answer(59), ping, ping, answer(2), ping, record(0), ping, record(1), space, space]
    write(t, "scan", sim_answer_script(0, scan))
    inquiry = bytes([0, 0, 6, 2, 91, 0, 0, 0]) + b"Korvane RoamingDisk M20 1.00"
    fixed_sense = bytes([0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0])
    ata_sense = bytes([0x72, 1, 0, 0x1D, 0, 0, 0, 14, 9, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x50])
    write(t, "scsi", sim_answer_script(0x0F, scan + [ping] + scsi_answers(inquiry, b"") +
                                       [ping] + scsi_answers(bytes(range(256)) * 2, ata_sense) +
                                       [ping] + scsi_answers(b"", fixed_sense) +
                                       [ping] + scsi_answers(b"", b"")))
    write(t, "deep", sim_answer_script(0, [ping, answer(59), ping, ping, '{"RespDetails":{"RespData":' + deep(DEEP) + "}}"]))
    write(t, "deep_past_limit", sim_answer_script(0, [ping, answer(59), ping, ping, '{"RespDetails":{"RespData":' + deep(PAST_LIMIT) + "}}"]))
    write(t, "long", sim_answer_script(0, scan[:6] + [answer({"DriveID": "d" * LONG, "phynum": "1", "ControllerNum": "-1"})]))
    wide = dict(("d%d" % i, i & 0xFF) for i in range(WIDE))
    wide.update({"dataSize": WIDE, "senselen": 300})
    write(t, "wide", sim_answer_script(0x01, scan + [ping, "ACK", json.dumps({"RespDetails": {"Result": 0}}),
                                                     answer(str(WIDE * 40)), json.dumps(wide), "ACK"]))
    # Three drives announced, none of whose records arrives.
    write(t, "records_missing", sim_answer_script(0, [ping, answer(59), ping, ping, answer(3)]))
    # A count no farm has, then silence: the scan must still end.
    write_crash("crash-fuzz_sim_answers-endless-scan", sim_answer_script(0, [ping, answer(59), ping, ping, answer(2147483647)]))


# --- the drive's answers through the device manager -------------------------------------------
def device_answer_seeds():
    t = "fuzz_device_answers"
    kinds = ["m10", "m30", "m35", "m40", "m40_sense", "m50", "n10", "m20_rsa"]
    for kind, name in enumerate(kinds):
        # The drive's own answers.
        write(t, name, bytes([kind]))
        # The fifth command ends with a check condition (fixed-format sense,
        # ILLEGAL REQUEST), the eighth gets a byte of its answer flipped.
        sense = bytes([0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0])
        write(t, name + "_sense", bytes([kind, 0, 0, 0, 0, 3, len(sense)]) + sense + bytes([0, 0, 1, 0, 0x10, 0, 0xFF]))
        # Every answer's first bytes replaced by a pattern.
        write(t, name + "_replaced", bytes([kind]) + (bytes([2, 32, 0]) + bytes(range(0x41, 0x61))) * 12)


# --- the configuration file -------------------------------------------------------------------
def config_seeds():
    t = "fuzz_config"
    # Settings and records a manager saves (texts cut at zero bytes).
    write(t, "saved", b"\x02" + b"\x00".join([b"reserved", b"1", b"https://update.example/check", b"3", b"1", b"2",
                                                b"RD2026SIM0001", b"RDFW0200", b"RD2026SIM0002", b"RDFW0300"]))
    write(t, "saved_long", b"\x02" + b"\x00".join([b"r" * 40, b"0", b"u" * 3000, b"77", b"", b"-5", b"s" * 30, b"v" * 12]))
    # A sealed plaintext: the settings record with two update records.
    record = bytearray(0x830)
    record[0x15] = 1
    record[0x16:0x16 + 7] = b"server1"
    record[0x817] = ord("3")
    record[0x820:0x824] = struct.pack("<I", 2)
    records = (b"RD2026SIM0001".ljust(20, b"\x00") + b"RDFW0200") + (b"S" * 20 + b"V" * 8)
    write(t, "sealed", b"\x01" + bytes(record) + records)
    record[0x820:0x824] = struct.pack("<I", 100)
    write(t, "sealed_full", b"\x01" + bytes(record) + records * 50)
    record[0x820:0x824] = struct.pack("<I", 101)
    write(t, "sealed_too_many", b"\x01" + bytes(record) + records)
    write(t, "raw", b"\x00" + bytes(0x830 + 32))


# --- sysfs media info --------------------------------------------------------------------------
def sysfs_seeds():
    t = "fuzz_sysfs_media"
    write(t, "disk", "1-1:1.0/host6/target6:0:0/6:0:0:0\nsdb\n1953525168\n0\n")
    write(t, "read_only_link", "1-1:1.0/host7/target7:0:0/7:0:0:0\nsdc\n976773168\n1\nlink")
    write(t, "deep", "/".join("d%d" % i for i in range(12)) + "\nsdd\n18446744073709551615\n1\n")
    write(t, "odd_size", "a/b\nsde\n-1 \n0x1\n")


# --- what a client sends the simulator program -------------------------------------------------
# The handles of the program's two plugged drives in fuzz_sim_requests (the
# registry's numbering in that program).
SIM_SATA_HANDLE = 4294970021
SIM_NVME_HANDLE = 4294970406


def request(command, data=None):
    details = {"CmdID": command}
    if data is not None:
        details["CmdData"] = data
    return json.dumps({"CmdDetails": details}, indent=3)


def scsi_request(handle, cdb, data_length, direction, data=None):
    """The command, its data message and the go-ahead for the result, as the application sends them."""
    data = data if data is not None else bytes(data_length)
    data_text = json.dumps({"d%d" % i: b for i, b in enumerate(data)}, indent=3) if data_length else "null"
    command = {"target": handle, "cdblen": len(cdb), "dataSize": data_length,
               "datastrlen": str(len(data_text) * 4 + 4), "direction": direction, "timeout_in_sec": 5}
    command.update({"c%d" % i: b for i, b in enumerate(cdb)})
    return [request(5, command), data_text, "ACK"]


def sim_request_seeds():
    t = "fuzz_sim_requests"
    join = lambda messages: b"\x01".join(m.encode() for m in messages)
    scan = [request(0), request(1), request(2, 0), request(2, 1), request(2, 7), request(3, SIM_SATA_HANDLE),
            request(3, SIM_NVME_HANDLE), request(4), request(9)]
    write(t, "scan", join(scan))
    inquiry = bytes([0x12, 0, 0, 0, 38, 0])
    ata_identify = bytes([0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0])
    discovery = bytes([0xA2, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0x02, 0x00, 0, 0])
    write(t, "scsi_sata", join(scsi_request(SIM_SATA_HANDLE, inquiry, 38, 1) +
                               scsi_request(SIM_SATA_HANDLE, ata_identify, 512, 1)))
    write(t, "scsi_nvme", join(scsi_request(SIM_NVME_HANDLE, inquiry, 38, 1) +
                               scsi_request(SIM_NVME_HANDLE, discovery, 512, 1)))
    write(t, "scsi_unknown_drive", join(scsi_request(1, inquiry, 38, 1)))
    write(t, "not_json", join(["{", "ACK", request(0)]))
    write(t, "deep", join(['{"CmdDetails":{"CmdID":2,"CmdData":' + deep(DEEP) + "}}", request(0)]))
    write(t, "deep_past_limit", join(['{"CmdDetails":{"CmdID":2,"CmdData":' + deep(PAST_LIMIT) + "}}", request(0)]))
    write(t, "long", join(scsi_request(SIM_SATA_HANDLE, inquiry, 38, 1)[:1] + ['{"d0":"' + "x" * LONG + '"}', "ACK"]))
    write(t, "wide", join(scsi_request(SIM_SATA_HANDLE, bytes([0x3B, 0x01, 0, 0, 0, 0, 0, 0x04, 0, 0]), WIDE, 2,
                                       bytes(i & 0xFF for i in range(WIDE)))))


# --- the signature check's certificate file ---------------------------------------------------
def make_certificate(subject):
    """A self-signed DER certificate made by the openssl command."""
    with tempfile.TemporaryDirectory() as folder:
        key, der = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.der")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", key, "-out", der, "-outform", "DER", "-days", "3650",
                        "-subj", subject], check=True, capture_output=True)
        with open(der, "rb") as f:
            return f.read()


def signature_seeds():
    t = "fuzz_signature_file"
    identity = re.search(r'rdsk_setting\(RDSK_SIGNING_IDENTITY "([^"]*)"', read("settings/build-settings.cmake"))
    identity = identity.group(1) if identity else "Roaming Disk Developers (RDSKDEV001)"
    leaf = make_certificate("/CN=Developer ID Application: %s/OU=Apple Certification Authority" % identity)
    write(t, "accepted", b"\x00" + leaf)
    write(t, "verify_fails", b"\x02" + leaf)
    write(t, "other_subject", b"\x00" + make_certificate("/CN=Someone Else/OU=Apple Certification Authority"))
    write(t, "nothing_extracted", b"\x04")
    pem = read("tests/update/ca/RootCA.crt")
    write(t, "other_issuer", b"\x00" + ssl.PEM_cert_to_DER_cert(pem))


if __name__ == "__main__":
    farm_seeds()
    feed_seeds()
    plist_seeds()
    certificate_seeds()
    container_seeds()
    sim_answer_seeds()
    device_answer_seeds()
    config_seeds()
    sysfs_seeds()
    sim_request_seeds()
    signature_seeds()
