#!/usr/bin/env bash
# The obvious alternative to unhost, as a shell loop around the curl command
# line: for each key, a signed server-side copy into the backup bucket, an
# anonymous download, the host stripping with sed and, when a line changed, a
# form upload with a freshly minted upload token. It makes the same exchanges
# as the tool, one curl process (and so one TCP connection) per request.
# Stops at the first failing key, as the tool does, with one line and status 2.
#
# Usage: curl_loop.sh KEYS_FILE DOMAIN MANAGEMENT_HOST UPLOAD_HOST ACCESS_KEY SECRET_KEY
#                     BUCKET BACKUP_BUCKET WORK_DIR
set -euo pipefail
export LC_ALL=C  # keys are handled as bytes

if [ $# -ne 9 ]; then
  echo "usage: curl_loop.sh KEYS DOMAIN MANAGEMENT UPLOAD AK SK BUCKET BACKUP WORK_DIR"
  exit 1
fi
keys_file=$1 domain=$2 management=$3 upload=$4 ak=$5 sk=$6 bucket=$7 bak=$8 work=$9
downloaded="$work/downloaded.m3u8"
rewritten="$work/rewritten.m3u8"

b64url() { printf '%s' "$1" | basenc --base64url -w0; }
hmac_b64url() {
  printf '%s' "$1" | openssl dgst -sha1 -hmac "$sk" -binary | basenc --base64url -w0
}

# Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ / into REPLY, as the
# tool builds a download address; keys made only of those bytes skip the loop.
percent_encode() {
  local text=$1 out="" c i
  if [[ $text != *[!A-Za-z0-9._~/-]* ]]; then REPLY=$text; return; fi
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      [A-Za-z0-9._~/-]) out+=$c ;;
      *) printf -v c '%%%02X' "'$c"; out+=$c ;;
    esac
  done
  REPLY=$out
}

# A JSON string body for the upload policy: the escapes the tool's writer
# makes for printable bytes (control bytes and invalid UTF-8 are left out:
# the benchmark's keys hold none).
json_escape() {
  local text=${1//\\/\\\\}
  text=${text//\"/\\\"}
  text=${text//</\\u003c}
  text=${text//>/\\u003e}
  REPLY=${text//&/\\u0026}
}

fail() { echo "key \"$1\": $2"; exit 2; }

while IFS= read -r key || [ -n "$key" ]; do
  key=${key%$'\r'}

  # Backup copy: POST /copy/<entry>/<entry>, signed over the path and "\n".
  # 614 (the backup exists already) is fine, as for the tool.
  path="/copy/$(b64url "$bucket:$key")/$(b64url "$bak:$key")"
  sign=$(hmac_b64url "$path"$'\n')
  status=$(curl -sg --max-time 60 -o /dev/null -w '%{http_code}' --data-binary '' \
    -H "Authorization: QBox $ak:$sign" "$management$path") || fail "$key" "copy: curl failed"
  [ "$status" = 200 ] || [ "$status" = 614 ] || fail "$key" "copy: status $status"

  percent_encode "$key"
  status=$(curl -sg --max-time 60 -o "$downloaded" -w '%{http_code}' "http://$domain/$REPLY") ||
    fail "$key" "download: curl failed"
  [ "$status" = 200 ] || fail "$key" "download: status $status"

  grep -q '^http://' "$downloaded" || continue
  sed -E 's#^http://[^/]*##' "$downloaded" >"$rewritten"

  # Upload token: ak:b64url(HMAC(sk, E)):E with E = b64url(policy JSON).
  json_escape "$bucket:$key"
  encoded=$(b64url "{\"scope\":\"$REPLY\",\"deadline\":$((EPOCHSECONDS + 3600))}")
  token="$ak:$(hmac_b64url "$encoded"):$encoded"
  name=${key##*/}
  status=$(curl -sg --max-time 60 -o /dev/null -w '%{http_code}' --form-string "token=$token" \
    --form-string "key=$key" -F "file=@$rewritten;filename=\"$name\"" "$upload/") ||
    fail "$key" "upload: curl failed"
  [ "$status" = 200 ] || fail "$key" "upload: status $status"
done <"$keys_file"
