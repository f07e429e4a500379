#!/usr/bin/python3
"""The reference of bench/s3_bench.sh: a boto3 program with a thread pool that
rewrites each key with a backup, as a script over an S3 SDK would, or with
the very exchanges of unhost.

usage: s3_boto3_bench.py populate BUCKET KEYS_FILE
       s3_boto3_bench.py rewrite BUCKET BACKUP KEYS_FILE THREADS script|unhost
       s3_boto3_bench.py check BUCKET BACKUP KEYS_FILE EVERY

populate stores a playlist under each key, every one with absolute
"http://host/" segment lines (64 threads). rewrite strips "http://host"
from the lines of each key that begin with "http://" and PUTs the result
back with the headers it had, conditional on the ETag it read (If-Match),
after a backup; it prints "keys=N failed=N seconds=S cpu=S". The exchanges
of a key are either those of a script over an SDK ("script": CopyObject into
BACKUP, GET, PUT) or the same as unhost's ("unhost": a one-byte GET of the
backup, and where there is none a GET of the object and a PUT with
If-None-Match: * into BACKUP; an unsigned GET, as through a public domain; a
one-byte GET for the ETag, the PUT). check reads every EVERYth key back and
says whether it was rewritten with its headers and its backup is the
original.

The server and its keys come from S3_ENDPOINT, S3_REGION, AWS_ACCESS_KEY_ID
and AWS_SECRET_ACCESS_KEY; requests are path-style.
"""

import concurrent.futures
import os
import sys
import threading
import time

import boto3
import botocore
import botocore.config


def client(threads, signed=True):
    return boto3.client(
        "s3",
        endpoint_url=os.environ["S3_ENDPOINT"],
        region_name=os.environ.get("S3_REGION", "us-east-1"),
        aws_access_key_id=os.environ["AWS_ACCESS_KEY_ID"],
        aws_secret_access_key=os.environ["AWS_SECRET_ACCESS_KEY"],
        aws_session_token=None,
        config=botocore.config.Config(
            s3={"addressing_style": "path"},
            signature_version="s3v4" if signed else botocore.UNSIGNED,
            max_pool_connections=threads,
            retries={"max_attempts": 3, "mode": "standard"}),
    )


def read_keys(path):
    with open(path, "rb") as f:
        return [line.rstrip(b"\r\n").decode("utf-8") for line in f]


def playlist(index):
    lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:10"]
    for segment in range(8):
        lines.append("#EXTINF:10.0,")
        if segment % 2 == 0:
            lines.append(f"http://cdn{index % 3}.example.com:8080/seg/{index}/{segment:04d}.ts")
        else:
            lines.append(f"seg/{index}/{segment:04d}.ts")
    lines.append("#EXT-X-ENDLIST")
    return ("\n".join(lines) + "\n").encode()


def strip_hosts(body):
    # The tool's rewrite: a line that begins with exactly "http://" loses the
    # scheme and everything up to the first "/" after it.
    out = []
    for line in body.split(b"\n"):
        if line.startswith(b"http://"):
            rest = line[len(b"http://"):]
            slash = rest.find(b"/")
            line = rest[slash:] if slash >= 0 else b""
        out.append(line)
    return b"\n".join(out)


def run_all(threads, work, items):
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        for outcome in pool.map(work, items):
            if not outcome:
                failed += 1
    return failed


def populate(bucket, keys_file):
    s3 = client(64)
    keys = read_keys(keys_file)

    def put(indexed):
        index, key = indexed
        s3.put_object(Bucket=bucket, Key=key, Body=playlist(index),
                      ContentType="application/vnd.apple.mpegurl", CacheControl="max-age=60")
        return True

    run_all(64, put, enumerate(keys))


def kept_arguments(got):
    # The headers the object is served with, for the PUT to keep.
    arguments = {"ContentType": got["ContentType"], "Metadata": got.get("Metadata", {})}
    for name in ("CacheControl", "ContentEncoding", "ContentDisposition", "ContentLanguage"):
        if got.get(name):
            arguments[name] = got[name]
    return arguments


def rewrite(bucket, backup, keys_file, threads, exchanges):
    s3 = client(threads)
    anonymous = client(threads, signed=False)
    keys = read_keys(keys_file)
    # boto3 1.26 has no If-Match or If-None-Match parameter on PutObject: the
    # header goes in before the request is signed.
    condition = threading.local()

    def add_condition(request, **_):
        name, value = condition.header
        request.headers[name] = value

    s3.meta.events.register("before-sign.s3.PutObject", add_condition)

    def put(key, body, arguments, header, target=bucket):
        condition.header = header
        s3.put_object(Bucket=target, Key=key, Body=body, **arguments)

    def exists(target, key):
        try:
            s3.get_object(Bucket=target, Key=key, Range="bytes=0-0")["Body"].read()
            return True
        except s3.exceptions.NoSuchKey:
            return False

    def as_a_script(key):
        s3.copy_object(Bucket=backup, Key=key, CopySource={"Bucket": bucket, "Key": key})
        got = s3.get_object(Bucket=bucket, Key=key)
        body = got["Body"].read()
        rewritten = strip_hosts(body)
        if rewritten != body:
            put(key, rewritten, kept_arguments(got), ("If-Match", got["ETag"].strip('"')))

    def as_unhost(key):
        if not exists(backup, key):
            got = s3.get_object(Bucket=bucket, Key=key)
            put(key, got["Body"].read(), kept_arguments(got), ("If-None-Match", "*"), backup)
        body = anonymous.get_object(Bucket=bucket, Key=key)["Body"].read()
        rewritten = strip_hosts(body)
        if rewritten == body:
            return
        got = s3.get_object(Bucket=bucket, Key=key, Range="bytes=0-0")
        got["Body"].read()
        put(key, rewritten, kept_arguments(got), ("If-Match", got["ETag"].strip('"')))

    work = as_unhost if exchanges == "unhost" else as_a_script

    def one(key):
        try:
            work(key)
            return True
        except Exception as error:  # a failed key is counted, as the tool counts it
            print(f"{key}: {error}", file=sys.stderr)
            return False

    cpu_before = time.process_time()
    start = time.monotonic()
    failed = run_all(threads, one, keys)
    seconds = time.monotonic() - start
    cpu = time.process_time() - cpu_before
    print(f"keys={len(keys)} failed={failed} seconds={seconds:.3f} cpu={cpu:.3f}")


def check(bucket, backup, keys_file, every):
    s3 = client(16)
    keys = read_keys(keys_file)
    wrong = 0
    checked = 0
    for index in range(0, len(keys), every):
        key = keys[index]
        original = playlist(index)
        now = s3.get_object(Bucket=bucket, Key=key)
        kept = s3.get_object(Bucket=backup, Key=key)
        checked += 1
        if (now["Body"].read() != strip_hosts(original) or kept["Body"].read() != original
                or now["ContentType"] != "application/vnd.apple.mpegurl"
                or now.get("CacheControl") != "max-age=60"):
            print(f"{key}: not rewritten as expected", file=sys.stderr)
            wrong += 1
    print(f"checked={checked} wrong={wrong}")
    return wrong == 0


def main(argv):
    if len(argv) == 4 and argv[1] == "populate":
        populate(argv[2], argv[3])
    elif len(argv) == 7 and argv[1] == "rewrite" and argv[6] in ("script", "unhost"):
        rewrite(argv[2], argv[3], argv[4], int(argv[5]), argv[6])
    elif len(argv) == 6 and argv[1] == "check":
        if not check(argv[2], argv[3], argv[4], int(argv[5])):
            sys.exit(1)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
