#!/usr/bin/python3
"""A stand-in for the tagging worker, speaking its line protocol with the standard library only.

The tests copy it as worker.py into a resources folder and put beside it "fake_worker.json", which
scripts its behaviour:
  prepare mode: "prepare_lines" (raw lines to print instead of the usual stages and prepared reply),
    "prepare_exit" (exit code, 0), "prepare_sleep" (seconds to sleep before exiting).
  scan mode: "revision" (of the ready message), "crash_at_start" (exit code before ready),
    "grandchild" (start a sleeping child and name its pid in the ready message), "dimensions"
    (length of every embedding, 768), "on" (request type -> "hang", "garbage", "crash",
    "crash_after_two_lines", "slow", "crlf"), "exit_after_stopped" (exit code, 0).
Embeddings are seeded by text: a label's by its prompt, a query's by the query, an image's by
"image_seed" (default "image"), so a test knows which vectors match.
Every request line received is appended to "requests.log" and the environment is written to
"worker-env.json", both beside the script.
"""
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REVISION = "914f7f89142e33e77833254d9c9b90c3cef7303b"


def behaviour():
    try:
        with open(os.path.join(HERE, "fake_worker.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def seeded_vector(text, dimensions):
    import hashlib
    import random
    rng = random.Random(hashlib.sha256(text.encode("utf-8")).digest())
    return [rng.gauss(0.0, 1.0) for _ in range(dimensions)]


def emit(value, end="\n"):
    sys.stdout.write(json.dumps(value, ensure_ascii=False) + end)
    sys.stdout.flush()


def record_env():
    names = ["HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE", "PYTHONUTF8", "HF_HUB_DISABLE_TELEMETRY"]
    with open(os.path.join(HERE, "worker-env.json"), "w", encoding="utf-8") as f:
        json.dump({name: os.environ.get(name) for name in names}, f)


def prepare(config, model_dir):
    os.makedirs(model_dir, exist_ok=True)
    with open(os.path.join(model_dir, "config.json"), "w") as f:
        f.write("{}")
    with open(os.path.join(model_dir, "model.safetensors"), "wb") as f:
        f.write(b"weights")
    lines = config.get("prepare_lines")
    if lines is None:
        lines = [json.dumps({"type": "stage", "stage": "download"}),
                 json.dumps({"type": "stage", "stage": "smoke_test"}),
                 json.dumps({"type": "prepared", "revision": REVISION, "image_dimensions": 768,
                             "device": "fake-cpu"})]
    for line in lines:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
    time.sleep(config.get("prepare_sleep", 0))
    sys.exit(config.get("prepare_exit", 0))


def scan(config):
    if "crash_at_start" in config:
        sys.exit(config["crash_at_start"])
    ready = {"type": "ready", "revision": config.get("revision", REVISION), "device": "fake-cpu"}
    if config.get("grandchild"):
        import subprocess
        child = subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ready["grandchild"] = child.pid
    emit(ready)
    dimensions = config.get("dimensions", 768)
    misbehaviour = config.get("on", {})
    for raw in sys.stdin.buffer:
        with open(os.path.join(HERE, "requests.log"), "ab") as log:
            log.write(raw)
        request = json.loads(raw)
        kind = request.get("type")
        action = misbehaviour.get(kind)
        if action == "hang":
            time.sleep(600)
        if action == "garbage":
            sys.stdout.write("loading weights... done\n")
            sys.stdout.flush()
            continue
        if action == "crash":
            os._exit(3)
        if action == "crash_after_two_lines":
            emit({"type": "stage", "n": 1})
            emit({"type": "stage", "n": 2})
            os._exit(3)
        if action == "slow":
            time.sleep(1.5)
        end = "\r\n" if action == "crlf" else "\n"
        if kind == "labels":
            emit({"type": "labels",
                  "embeddings": [seeded_vector(label, dimensions) for label in request["labels"]]}, end)
        elif kind == "image":
            emit({"type": "image",
                  "embedding": seeded_vector(config.get("image_seed", "image"), dimensions)}, end)
        elif kind == "query":
            emit({"type": "query_embedding", "embedding": seeded_vector(request["query"], dimensions)}, end)
        elif kind == "shutdown":
            emit({"type": "stopped"}, end)
            sys.exit(config.get("exit_after_stopped", 0))
        else:
            emit({"type": "error", "message": "unknown request"}, end)


def main():
    config = behaviour()
    record_env()
    sys.stderr.write("fake worker started: " + " ".join(sys.argv[1:]) + "\n")
    sys.stderr.flush()
    mode = sys.argv[1]
    model_dir = sys.argv[sys.argv.index("--model-dir") + 1]
    if mode == "prepare":
        prepare(config, model_dir)
    else:
        scan(config)


if __name__ == "__main__":
    main()
