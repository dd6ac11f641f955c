#!/usr/bin/env bash
# Makes the throw-away certificates the tests use: a test CA, a server
# certificate for localhost/127.0.0.1/::1 signed by it, one for another name,
# and a rogue CA with its own localhost certificate. Never used outside tests.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
[ -f done.stamp ] && exit 0
days=3650
subj() { echo "/O=CorvaneSync Tests/CN=$1"; }

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days $days \
  -keyout ca.key -out ca.pem -subj "$(subj 'CorvaneSync Test CA')" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days $days \
  -keyout rogue-ca.key -out rogue-ca.pem -subj "$(subj 'Rogue Test CA')" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null

leaf() { # name cn san ca
  local name=$1 cn=$2 san=$3 ca=$4
  openssl req -newkey rsa:2048 -nodes -sha256 -keyout "$name.key" -out "$name.csr" -subj "$(subj "$cn")" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nkeyUsage=digitalSignature,keyEncipherment\n' "$san" > "$name.ext"
  openssl x509 -req -in "$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial \
    -days $days -sha256 -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  cat "$name.pem" "$name.key" > "$name-bundle.pem"
  rm -f "$name.csr" "$name.ext"
}
leaf server localhost 'DNS:localhost,IP:127.0.0.1,IP:::1' ca
leaf wrongname other.invalid 'DNS:other.invalid' ca
leaf rogue localhost 'DNS:localhost,IP:127.0.0.1,IP:::1' rogue-ca

sys=/etc/ssl/certs/ca-certificates.crt
{ [ -f "$sys" ] && cat "$sys"; cat ca.pem; } > cacert.pem
chmod 644 ./*.pem
touch done.stamp
