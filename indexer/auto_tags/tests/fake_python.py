#!/usr/bin/python3
"""A stand-in for a Python interpreter as the tagging setup uses one.

It reads "fake_python.json" beside its real location (also when it is started through the venv's
bin/python link that its "-m venv" makes):
  "version": the text the version probe prints (printed as it stands, without a line feed),
  "probe_exit": the probe's exit code (0),
  "pip_exit": {"upgrade": code, "requirements": code} (0), "pip_sleep": seconds each pip step takes.
Every call is appended to "calls.log" beside it as a JSON array of its arguments. A script run
("worker.py prepare ...") is handed to the real interpreter.
"""
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))


def main():
    try:
        with open(os.path.join(HERE, "fake_python.json"), encoding="utf-8") as f:
            config = json.load(f)
    except FileNotFoundError:
        config = {}
    args = sys.argv[1:]
    with open(os.path.join(HERE, "calls.log"), "a", encoding="utf-8") as log:
        log.write(json.dumps(args) + "\n")
    if args[:1] == ["-c"]:
        sys.stdout.write(config.get("version", "3.12"))
        sys.exit(config.get("probe_exit", 0))
    if args[:2] == ["-m", "venv"]:
        bin_dir = os.path.join(args[2], "bin")
        os.makedirs(bin_dir, exist_ok=True)
        link = os.path.join(bin_dir, "python")
        if not os.path.lexists(link):
            os.symlink(os.path.realpath(__file__), link)
        print("created", args[2])
        sys.exit(0)
    if args[:2] == ["-m", "pip"]:
        step = "upgrade" if "--upgrade" in args else "requirements"
        print("pip", " ".join(args[2:]), flush=True)
        sys.stderr.write("pip diagnostics\n")
        sys.stderr.flush()
        time.sleep(config.get("pip_sleep", 0))
        sys.exit(config.get("pip_exit", {}).get(step, 0))
    os.execv(sys.executable, [sys.executable] + args)


if __name__ == "__main__":
    main()
