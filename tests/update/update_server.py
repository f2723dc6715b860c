#!/usr/bin/python3
"""Local update server of the update transport tests.

An HTTPS server on 127.0.0.1 (TLS 1.2, or 1.1 on request) that answers a
POST whose body is Base64 of AES-256-ECB (zero fill) under the data key, and
a plain HTTP server on another port that serves the CRL files and packages
(generated ones under /package/, files of --serve-dir under /files/). With
--answer-file an update request (T2) is answered with that file's text.
The server certificate and the CRLs are made here, at start, from the test
CA keys. Every request received over TLS is appended, raw, to
<work>/requests.bin, and the server name each TLS client sent (SNI) to
<work>/sni.txt, one a line ("-" for none). "READY" on stdout tells the test
it may connect.

The data key comes in the environment variable UPDATE_TEST_KEY (hex) and is
never printed.
"""
import argparse
import base64
import datetime
import http.server
import os
import socket
import ssl
import sys
import threading
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.x509.oid import NameOID


def load_ca(ca_dir, name):
    with open(os.path.join(ca_dir, name + ".crt"), "rb") as f:
        cert = x509.load_pem_x509_certificate(f.read())
    with open(os.path.join(ca_dir, name + ".key"), "rb") as f:
        key = serialization.load_pem_private_key(f.read(), None)
    return cert, key


def make_server_cert(args, ca_cert, ca_key, work):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder()
               .subject_name(x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Update Test"),
                                        x509.NameAttribute(NameOID.COMMON_NAME,
                                                           args.cn.replace("\\0", "\0"))]))
               .issuer_name(ca_cert.subject)
               .public_key(key.public_key())
               .serial_number(args.serial)
               .not_valid_before(now - datetime.timedelta(days=1))
               .not_valid_after(now + datetime.timedelta(days=30))
               .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True))
    if args.san:
        names = []
        for n in args.san.split(","):
            try:
                import ipaddress
                names.append(x509.IPAddress(ipaddress.ip_address(n)))
            except ValueError:
                names.append(x509.DNSName(n))
        builder = builder.add_extension(x509.SubjectAlternativeName(names), critical=False)
    if args.crl_url:
        points = [x509.DistributionPoint([x509.UniformResourceIdentifier(u)], None, None, None)
                  for u in args.crl_url]
        builder = builder.add_extension(x509.CRLDistributionPoints(points), critical=False)
    cert = builder.sign(ca_key, hashes.SHA256())
    with open(os.path.join(work, "server.pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
        f.write(ca_cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(work, "server.key"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def make_crl(kind, serial, ca_cert, ca_key, other_key):
    """kind: good, revoked, stale (next update passed), otherkey."""
    now = datetime.datetime.now(datetime.timezone.utc)
    last, nxt = now - datetime.timedelta(hours=1), now + datetime.timedelta(days=7)
    if kind == "stale":
        last, nxt = now - datetime.timedelta(days=8), now - datetime.timedelta(days=1)
    b = x509.CertificateRevocationListBuilder().issuer_name(ca_cert.subject)
    b = b.last_update(last).next_update(nxt)
    if kind == "revoked":
        b = b.add_revoked_certificate(x509.RevokedCertificateBuilder().serial_number(serial)
                                      .revocation_date(last).build())
    else:
        b = b.add_revoked_certificate(x509.RevokedCertificateBuilder().serial_number(serial + 1000)
                                      .revocation_date(last).build())
    key = other_key if kind == "otherkey" else ca_key
    return b.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER)


def aes(key, data, encrypt):
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


class State:
    lock = threading.Lock()


def serve_tls(args, work, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if args.tls == "1.1":
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1_1
        ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    else:
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(os.path.join(work, "server.pem"), os.path.join(work, "server.key"))

    def record_sni(_sock, name, _ctx):
        with State.lock:
            with open(os.path.join(work, "sni.txt"), "a") as f:
                f.write((name if name is not None else "-") + "\n")
        return None

    ctx.sni_callback = record_sni
    lsock = socket.socket()
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", args.port))
    lsock.listen(8)
    while True:
        conn, _ = lsock.accept()
        threading.Thread(target=handle_tls, args=(ctx, conn, args, work, key), daemon=True).start()


def read_request(tconn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = tconn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = tconn.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


def handle_tls(ctx, conn, args, work, key):
    try:
        tconn = ctx.wrap_socket(conn, server_side=True)
    except (ssl.SSLError, OSError):
        conn.close()
        return
    try:
        raw = read_request(tconn)
        with State.lock:
            with open(os.path.join(work, "requests.bin"), "ab") as f:
                f.write(raw)
        body = raw.partition(b"\r\n\r\n")[2]
        try:
            plain = aes(key, base64.b64decode(body), False).rstrip(b"\0")
        except Exception:
            plain = b""
        answer = b"ANSWER:" + plain
        if args.answer_file and plain.startswith(b'{"MSG":"T2"'):
            # The update answer (R2) for an update request; reports get the echo.
            with open(args.answer_file, "rb") as f:
                answer = f.read()
        answer += b"\0" * (-len(answer) % 16)
        text = base64.b64encode(aes(key, answer, True))
        status = b"500 Internal Server Error" if args.mode == "500" else b"200 OK"
        payload = text + b"\r\n" if args.mode == "crlf" else text
        length = len(payload) + (10 if args.mode == "truncated" else 0)
        head = b"HTTP/1.1 " + status + b"\r\nContent-Type: text/plain\r\nContent-Length: " + \
            str(length).encode() + b"\r\nConnection: close\r\n\r\n"
        if args.mode == "nolf":
            head, payload = b"HTTP/1.1 200 OK", b""
        if args.mode == "stall":
            time.sleep(3600)
        if args.mode == "big":
            payload = b"A" * (1025 * 8192 + 1)
        if args.mode == "drip":
            # One byte every 50 ms for 10 s: each read gets something in time.
            tconn.sendall(head)
            for _ in range(200):
                tconn.sendall(b"Q")
                time.sleep(0.05)
            payload = b""
        tconn.sendall(head + payload if args.mode != "drip" else b"")
        if args.mode == "noclosenotify":
            conn.shutdown(socket.SHUT_RDWR)
            conn.close()
            return
        try:
            tconn.unwrap()
        except (ssl.SSLError, OSError):
            pass
    except (ssl.SSLError, OSError):
        pass
    finally:
        try:
            tconn.close()
        except OSError:
            pass


class HttpHandler(http.server.BaseHTTPRequestHandler):
    files = {}
    mode = "ok"

    def log_message(self, *a):
        pass

    def do_GET(self):
        with State.lock:
            with open(os.path.join(self.server.work, "http-requests.txt"), "a") as f:
                f.write(self.path + "\n")
        if self.path.startswith("/redirects/"):
            # /redirects/<n>/<path>: n redirects in a row, then <path>.
            count, _, rest = self.path[len("/redirects/"):].partition("/")
            n = int(count)
            self.send_response(302)
            self.send_header("Location", ("/redirects/%d/" % (n - 1) if n > 1 else "/") + rest)
            self.end_headers()
            return
        if self.path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", self.path[len("/redirect"):])
            self.end_headers()
            return
        if self.path.startswith("/ftpredirect/"):
            self.send_response(302)
            self.send_header("Location", "ftp://127.0.0.1/x")
            self.end_headers()
            return
        if self.path.startswith("/crl/huge") or self.path.startswith("/package/nolength/"):
            # A body without a length, ended by closing the connection; the
            # huge list claims 2 GiB when asked to announce it.
            size = 2 ** 31 if self.path.startswith("/crl/huge") else int(self.path.rsplit("/", 1)[1])
            self.send_response(200)
            if self.path.startswith("/crl/hugelength"):
                self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = bytes((i * 7) & 0xFF for i in range(256)) * 4096
            sent = 0
            try:
                while sent < size:
                    piece = chunk[: min(len(chunk), size - sent)]
                    self.wfile.write(piece)
                    sent += len(piece)
            except OSError:
                pass
            self.close_connection = True
            return
        if self.path.startswith("/package/paced/"):
            # 4 KiB pieces a millisecond apart: the client sees every step.
            size = int(self.path.rsplit("/", 1)[1])
            data = bytes((i * 7) & 0xFF for i in range(size))
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            for i in range(0, size, 4096):
                self.wfile.write(data[i:i + 4096])
                self.wfile.flush()
                time.sleep(0.001)
            return
        if self.path.startswith("/package/drip/"):
            # The announced bytes, one every 100 ms.
            size = int(self.path.rsplit("/", 1)[1])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                for i in range(size):
                    self.wfile.write(bytes([(i * 7) & 0xFF]))
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass
            return
        data = self.files.get(self.path)
        if data is None and self.path.startswith("/files/") and self.server.serve_dir:
            name = self.path[len("/files/"):].split("?")[0]
            full = os.path.join(self.server.serve_dir, name)
            if "/" not in name and name not in ("", ".", "..") and os.path.isfile(full):
                with open(full, "rb") as f:
                    data = f.read()
        if data is None and self.path.startswith("/package/"):
            size = int(self.path.rsplit("/", 1)[1])
            data = bytes((i * 7) & 0xFF for i in range(size))
        if data is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.path.startswith("/package/stall/"):
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            time.sleep(3600)
        # Written in pieces so the client sees progress.
        for i in range(0, len(data), 4096):
            self.wfile.write(data[i:i + 4096])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ca-dir", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--issuer", default="RootCA")
    p.add_argument("--cn", default="localhost")
    p.add_argument("--san", default="")
    p.add_argument("--serial", type=int, default=4242)
    p.add_argument("--crl-url", action="append", default=[])
    p.add_argument("--crl", default="good", help="good, revoked, stale or otherkey")
    p.add_argument("--tls", default="1.2")
    p.add_argument("--port", type=int, default=443)
    p.add_argument("--http-port", type=int, default=8080)
    p.add_argument("--mode", default="ok")
    p.add_argument("--answer-file", default="", help="R2 answer (JSON) for every update request")
    p.add_argument("--serve-dir", default="", help="files served as /files/<name>")
    args = p.parse_args()
    key = bytes.fromhex(os.environ.get("UPDATE_TEST_KEY", "00" * 32))
    ca_cert, ca_key = load_ca(args.ca_dir, args.issuer)
    _, other_key = load_ca(args.ca_dir, "OtherCA")
    make_server_cert(args, ca_cert, ca_key, args.work)
    for kind in ("good", "revoked", "stale", "otherkey"):
        HttpHandler.files["/crl/" + kind + ".crl"] = make_crl(kind, args.serial, ca_cert, ca_key,
                                                              other_key)
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", args.http_port), HttpHandler)
    httpd.work = args.work
    httpd.serve_dir = args.serve_dir
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    threading.Thread(target=serve_tls, args=(args, args.work, key), daemon=True).start()
    time.sleep(0.2)
    print("READY", flush=True)
    sys.stdin.read()  # runs until the test closes the pipe


if __name__ == "__main__":
    main()
