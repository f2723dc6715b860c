#!/usr/bin/python3
"""Builds update packages for the tests, from the package format alone.

Every package is a zip archive. Encrypted files use the container format:
a 32-byte header (16-byte marker, plain length as 32-bit little-endian,
zero fill) and the body zero-filled to 16 bytes, both AES-256-ECB under the
package key.

  fwup:  DSRD.enc (container of the descriptor text) and FW_PKG.enc
         (container of a zip holding one container per firmware variant,
         named FW_ABCDEF<code>_01.enc, plus a decoy of another code)
  bbfw:  one container named --name holding --image
  sarea: one plain file named --name holding --image
  sw:    one plain file named --name holding --image; with --signature,
         the files of that folder under <name>.codesig/ beside it (the
         signature the code-signing tool keeps beside a file)

Prints the Base64 SHA-256 of the written package.
"""
import argparse
import base64
import hashlib
import io
import os
import struct
import sys
import zipfile

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def ecb(key, data):
    op = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return op.update(data) + op.finalize()


def container(marker, key, plain):
    header = marker + struct.pack("<I", len(plain)) + b"\0" * 12
    body = plain + b"\0" * (-len(plain) % 16)
    return ecb(key, header) + ecb(key, body)


def zip_bytes(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            if name.endswith("/"):
                folder = zipfile.ZipInfo(name)
                folder.external_attr = (0o40755 << 16) | 0x10
                z.writestr(folder, b"")
            else:
                z.writestr(name, data)
    return out.getvalue()


def descriptor(args, file_name):
    lines = ["<SSD>", "<MOD>%s</MOD>" % args.mod, "<CURFW>%s</CURFW>" % args.curfw,
             "<NEWFW>%s</NEWFW>" % args.newfw, "<IFW>%s</IFW>" % file_name, "</SSD>", "@"]
    return ("\r\n".join(lines) + "\r\n").encode()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=["fwup", "bbfw", "sarea", "sw"])
    p.add_argument("--marker", required=True)
    p.add_argument("--key", required=True, help="package key, 64 hex digits")
    p.add_argument("--out", required=True)
    p.add_argument("--image", required=True, help="file whose bytes are the payload")
    p.add_argument("--name", default="")
    p.add_argument("--drive-code", default="K1")
    p.add_argument("--mod", default="ALL")
    p.add_argument("--curfw", default="ALL")
    p.add_argument("--newfw", default="RDFW0200")
    p.add_argument("--signature", default="", help="sw: folder of the installer's signature files")
    args = p.parse_args()

    marker = args.marker.encode()
    if len(marker) != 16:
        sys.exit("the marker must be 16 bytes")
    key = bytes.fromhex(args.key)
    with open(args.image, "rb") as f:
        payload = f.read()

    if args.kind == "fwup":
        stem = "FW_ABCDEF" + args.drive_code + "_01"
        decoy = "FW_ABCDEFZZ_01"
        archive = zip_bytes([(decoy + ".enc", container(marker, key, b"decoy firmware")),
                             (stem + ".enc", container(marker, key, payload))])
        entries = [("DSRD.enc", container(marker, key, descriptor(args, stem + ".bin"))),
                   ("FW_PKG.enc", container(marker, key, archive))]
    elif args.kind == "bbfw":
        entries = [(args.name, container(marker, key, payload))]
    else:
        entries = [(args.name, payload)]
        if args.kind == "sw" and args.signature:
            entries.append((args.name + ".codesig/", b""))
            for file_name in sorted(os.listdir(args.signature)):
                with open(os.path.join(args.signature, file_name), "rb") as f:
                    entries.append((args.name + ".codesig/" + file_name, f.read()))

    data = zip_bytes(entries)
    with open(args.out, "wb") as f:
        f.write(data)
    print(base64.b64encode(hashlib.sha256(data).digest()).decode())


if __name__ == "__main__":
    main()
