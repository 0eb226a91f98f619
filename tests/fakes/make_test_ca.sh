#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate for "localhost" and 127.0.0.1
# in the given folder, for the local service emulator and the tests that connect to it.
#   cacert.pem   the CA certificate (point the driver's "CertificatePath" at the folder)
#   server.pem   the server certificate, signed by the CA
#   server.key   the server's private key
# A second, unrelated CA is written to other/cacert.pem, for tests that need a CA that does not
# sign the server certificate.
set -euo pipefail
dir="${1:?usage: make_test_ca.sh FOLDER}"
mkdir -p "$dir/other"
cd "$dir"
days=30
subj_ca="/CN=Kelvane emulator test CA"

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
  -keyout ca.key -out cacert.pem -subj "$subj_ca" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null

openssl req -newkey rsa:2048 -nodes -sha256 -keyout server.key -out server.csr \
  -subj "/CN=localhost" 2>/dev/null
cat > server.ext <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
EXT
openssl x509 -req -in server.csr -CA cacert.pem -CAkey ca.key -CAcreateserial \
  -out server.pem -days "$days" -sha256 -extfile server.ext 2>/dev/null

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
  -keyout other/ca.key -out other/cacert.pem -subj "/CN=Kelvane unrelated test CA" \
  -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null

rm -f server.csr server.ext cacert.srl
chmod 600 ca.key server.key other/ca.key
