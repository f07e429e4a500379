#!/usr/bin/python3
"""An S3 client that is not the tool's (Debian's python3-boto3): the tests
set up objects with it and read back what the tool stored.

usage: boto3_client.py create-bucket BUCKET
       boto3_client.py allow-anonymous-reads BUCKET
       boto3_client.py put BUCKET OBJECTS.json
       boto3_client.py get BUCKET OUT_DIR KEY...
       boto3_client.py list BUCKET PREFIX

The server and its keys come from S3_ENDPOINT, S3_REGION, AWS_ACCESS_KEY_ID
and AWS_SECRET_ACCESS_KEY; requests are path-style.

allow-anonymous-reads lets anyone GET the bucket's objects (a bucket
policy), as a bucket behind a public download domain is; listing stays
refused.

OBJECTS.json is an array of {"key", "body" (Base64), "headers" (an array of
[name, value]), "parts"}: Content-Type, Cache-Control, Content-Encoding,
Content-Disposition, Content-Language and x-amz-meta-* are stored as given;
"parts" above 1 stores the object by a multipart upload of that many parts.

get writes, for the Nth key (from 0), OUT_DIR/N.status ("200" or "404"),
OUT_DIR/N.headers (one "name: value" a line, names in lower case) and
OUT_DIR/N.body. list prints each key percent-encoded, one a line.

Exit status: 0 done, 1 failed (why on standard error), 3 boto3 missing.
"""

import base64
import json
import os
import sys
import urllib.parse

try:
    import boto3
    import botocore.config
    import botocore.exceptions
except ImportError:
    print("boto3 is missing (Debian's python3-boto3; scripts/install-deps.sh installs it)",
          file=sys.stderr)
    sys.exit(3)

PUT_PARAMETERS = {
    "content-type": "ContentType",
    "cache-control": "CacheControl",
    "content-encoding": "ContentEncoding",
    "content-disposition": "ContentDisposition",
    "content-language": "ContentLanguage",
}


def client():
    # Named outright, so that no profile or session token of the caller's
    # takes part.
    return boto3.client(
        "s3",
        endpoint_url=os.environ["S3_ENDPOINT"],
        region_name=os.environ.get("S3_REGION", "us-east-1"),
        aws_access_key_id=os.environ["AWS_ACCESS_KEY_ID"],
        aws_secret_access_key=os.environ["AWS_SECRET_ACCESS_KEY"],
        aws_session_token=None,
        config=botocore.config.Config(
            s3={"addressing_style": "path"},
            signature_version="s3v4",
            retries={"max_attempts": 3, "mode": "standard"}),
    )


def put_arguments(headers):
    arguments = {}
    metadata = {}
    for name, value in headers:
        lower = name.lower()
        if lower.startswith("x-amz-meta-"):
            metadata[lower[len("x-amz-meta-"):]] = value
        elif lower in PUT_PARAMETERS:
            arguments[PUT_PARAMETERS[lower]] = value
        else:
            raise SystemExit(f"cannot store the header {name}")
    if metadata:
        arguments["Metadata"] = metadata
    return arguments


def allow_anonymous_reads(s3, bucket):
    s3.put_bucket_policy(Bucket=bucket, Policy=json.dumps({
        "Version": "2012-10-17",
        "Statement": [{"Effect": "Allow", "Principal": "*", "Action": ["s3:GetObject"],
                       "Resource": [f"arn:aws:s3:::{bucket}/*"]}],
    }))


def put(s3, bucket, objects_path):
    with open(objects_path, encoding="utf-8") as f:
        objects = json.load(f)
    for entry in objects:
        key = entry["key"]
        body = base64.b64decode(entry["body"])
        arguments = put_arguments(entry.get("headers", []))
        parts = max(1, int(entry.get("parts", 1)))
        if parts == 1:
            s3.put_object(Bucket=bucket, Key=key, Body=body, **arguments)
            continue
        if len(body) < parts:
            raise SystemExit(f"{key}: {len(body)} bytes cannot make {parts} parts")
        upload = s3.create_multipart_upload(Bucket=bucket, Key=key, **arguments)
        size = -(-len(body) // parts)
        done = []
        for number in range(1, parts + 1):
            chunk = body[(number - 1) * size:number * size]
            answer = s3.upload_part(Bucket=bucket, Key=key, UploadId=upload["UploadId"],
                                    PartNumber=number, Body=chunk)
            done.append({"PartNumber": number, "ETag": answer["ETag"]})
        s3.complete_multipart_upload(Bucket=bucket, Key=key, UploadId=upload["UploadId"],
                                     MultipartUpload={"Parts": done})


def get(s3, bucket, out_dir, keys):
    for index, key in enumerate(keys):
        stem = os.path.join(out_dir, str(index))
        try:
            answer = s3.get_object(Bucket=bucket, Key=key)
        except botocore.exceptions.ClientError as error:
            if error.response.get("Error", {}).get("Code") != "NoSuchKey":
                raise
            with open(stem + ".status", "w") as f:
                f.write("404")
            continue
        body = answer["Body"].read()
        with open(stem + ".body", "wb") as f:
            f.write(body)
        with open(stem + ".headers", "w", encoding="utf-8") as f:
            for name, value in answer["ResponseMetadata"]["HTTPHeaders"].items():
                f.write(f"{name.lower()}: {value}\n")
        with open(stem + ".status", "w") as f:
            f.write("200")


def list_keys(s3, bucket, prefix):
    for page in s3.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=prefix):
        for entry in page.get("Contents", []):
            print(urllib.parse.quote(entry["Key"], safe=""))


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    command, bucket = argv[1], argv[2]
    s3 = client()
    if command == "create-bucket" and len(argv) == 3:
        s3.create_bucket(Bucket=bucket)
    elif command == "allow-anonymous-reads" and len(argv) == 3:
        allow_anonymous_reads(s3, bucket)
    elif command == "put" and len(argv) == 4:
        put(s3, bucket, argv[3])
    elif command == "get" and len(argv) >= 4:
        get(s3, bucket, argv[3], argv[4:])
    elif command == "list" and len(argv) == 4:
        list_keys(s3, bucket, argv[3])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except (botocore.exceptions.BotoCoreError, botocore.exceptions.ClientError) as error:
        print(error, file=sys.stderr)
        sys.exit(1)
