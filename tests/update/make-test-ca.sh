#!/usr/bin/env bash
# Makes the test certificate authorities of the update tests with the openssl
# command line: a root CA ("RootCA.crt"), a second root CA ("ComodoCA.crt")
# and an unrelated CA that no client trusts ("OtherCA"). RSA 2048 with
# SHA-256, as the library's default security level asks. The keys are test
# keys only. The result is committed because the digests of the two CA files
# are build settings; run again only to replace the test CA (then update the
# digests in settings/build-settings.cmake).
set -euo pipefail
out=${1:-$(dirname "$0")/ca}
mkdir -p "$out"
make_ca() {
  local name=$1 cn=$2
  openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 7300 \
    -keyout "$out/$name.key" -out "$out/$name.crt" -subj "/O=Update Test/CN=$cn" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
make_ca RootCA "Update Test Root CA"
make_ca ComodoCA "Update Test Second CA"
make_ca OtherCA "Update Test Untrusted CA"
for f in RootCA ComodoCA; do
  echo "$f.crt sha256 $(openssl dgst -sha256 -r "$out/$f.crt" | cut -d' ' -f1)"
done
