#!/usr/bin/python3
"""Every JSON object otp-inspect writes, for every bundled sample and in
check mode, validates against otp-inspect.schema.json, and the schema is
strict: a key it does not describe is refused.

usage: schema_test.py SCHEMA EMULATOR OTP_INSPECT SAMPLE.bin...
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    # CI must have it (.ci/run installs python3-jsonschema); elsewhere say so.
    print("python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(1 if os.environ.get("CI") == "true" else 77)


def run(cmd, expect):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if r.returncode != expect:
        sys.exit("%s: exit %d, expected %d\n%s" % (" ".join(cmd), r.returncode, expect, r.stderr.decode()))
    return r.stdout.decode()


def main():
    schema_path, emulator, tool = sys.argv[1:4]
    samples = sys.argv[4:]
    with open(schema_path) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    whole = jsonschema.Draft7Validator(schema)
    by_kind = {k: jsonschema.Draft7Validator(dict(schema["definitions"][k], definitions=schema["definitions"]))
               for k in schema["definitions"]}
    inspect = shlex.split(emulator) + [tool]
    objects = []
    for sample in samples:
        for extra in ([], ["--time"], ["--use-case", "2", "--sensor-name", "R274XQD_SUNNY"]):
            objects.append(("report " + os.path.basename(sample), json.loads(run(inspect + ["--json"] + extra + [sample], 0))))
    with tempfile.TemporaryDirectory() as tmp:
        short = os.path.join(tmp, "short.bin")
        with open(short, "wb") as f:
            f.write(b"\0" * 100)
        files = samples + [short, os.path.join(tmp, "absent.bin")]
        for extra in ([], ["--golden", samples[0]], ["--golden", samples[0], "--time", "--jobs", "2"]):
            out = run(inspect + ["--check", "--json"] + extra + files, 1)
            lines = out.splitlines()
            if len(lines) != len(files) + 1:
                sys.exit("check mode wrote %d lines for %d files" % (len(lines), len(files)))
            objects += [("check " + " ".join(extra), json.loads(line)) for line in lines]
    failed = 0
    for what, obj in objects:
        errors = list(by_kind[obj.get("kind", "?")].iter_errors(obj)) if obj.get("kind") in by_kind else ["no kind"]
        errors += [] if whole.is_valid(obj) else ["not valid against the whole schema"]
        for e in errors:
            print("%s (%s): %s" % (what, obj.get("kind"), getattr(e, "message", e)[:300]))
            failed += 1
    # Strictness: every key must be described, at every level.
    report = next(o for _, o in objects if o["kind"] == "report")
    for path in (["bogus"], ["checksum", "bogus"], ["af_calib", "points", 0, "bogus"]):
        probe = json.loads(json.dumps(report))
        node = probe
        for p in path[:-1]:
            node = node[p]
        node[path[-1]] = 1
        if by_kind["report"].is_valid(probe):
            print("a key the schema does not describe was accepted: %s" % path)
            failed += 1
    print("%d objects validated, %d problems" % (len(objects), failed))
    sys.exit(1 if failed else 0)


main()
