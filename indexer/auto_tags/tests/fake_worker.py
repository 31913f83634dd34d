#!/usr/bin/python3
"""A stand-in for the tagging worker, speaking its line protocol with the standard library only.

The tests copy it as worker.py into a resources folder and put beside it "fake_worker.json", which
scripts its behaviour:
  prepare mode: "prepare_lines" (raw lines to print instead of the usual stages and prepared reply),
    "prepare_exit" (exit code, 0), "prepare_gate" (a path: exit only once that file exists).
  scan mode: "revision" (of the ready message), "crash_at_start" (exit code before ready),
    "grandchild" (start a sleeping child and name its pid in the ready message), "dimensions"
    (length of every embedding, 768), "image_dimensions" (length of image embeddings only), "on"
    (request type -> "hang", "garbage", "crash", "crash_after_two_lines", "slow", "gated" (answer only
    once the file "gate" names exists), "crlf",
    "error_reply" (an error message whose text is "error_message"), "no_exit" (after the
    stopped reply, stay until killed)), "after" (request type -> how many requests of that type are
    answered normally before "on" applies), "exit_after_stopped" (exit code, 0).
  "answer_at_once": the labels are answered through the cache file and every image request gets the
    same reply, its line made before the ready message and only written per request; nothing is
    logged per request, and at shutdown "reply-times.log" beside the script gets one
    "TYPE READ WRITTEN" line per request (monotonic nanoseconds: the request's line read, the
    reply written; the shutdown's line has its reading twice), the worker's own time on each.
  labels: "labels_reply": "cache" writes the vectors into the cache file named by the request
    ("cache_path", the file's format: tag, header length, JSON header, floats) under the key
    "cache_key" (default one made of the request's vocabulary) and answers only the key; a file that
    already holds that key is reused unless the request says "force_rebuild". "claimed_cache_key"
    answers another key than the one written.
Embeddings are seeded by text: a label's by its prompt, a query's by the query, an image's by
"image_seeds"["WxH"] for a preview of W x H pixels (read from its JPEG header), else by
"image_seed" (default "image"), so a test knows which vectors match.
Every request line received is appended to "requests.log", each image request's preview size to
"images.log" ("WxH" lines), the pid of the worker and of any child it starts to "pids.log", and the environment is written to "worker-env.json", all beside the
script.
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


def jpeg_size(path):
    """(width, height) from a JPEG's frame header, or None."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    at = 2
    while at + 9 < len(data):
        if data[at] != 0xFF:
            return None
        marker = data[at + 1]
        length = int.from_bytes(data[at + 2:at + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height = int.from_bytes(data[at + 5:at + 7], "big")
            width = int.from_bytes(data[at + 7:at + 9], "big")
            return width, height
        at += 2 + length
    return None


IMAGE_VECTORS = {}


def image_vector(config, request, dimensions):
    size = jpeg_size(request["path"])
    key = "%dx%d" % size if size else "?"
    with open(os.path.join(HERE, "images.log"), "a") as log:
        log.write(key + "\n")
    seed = config.get("image_seeds", {}).get(key, config.get("image_seed", "image"))
    length = config.get("image_dimensions", dimensions)
    if (seed, length) not in IMAGE_VECTORS:
        IMAGE_VECTORS[(seed, length)] = seeded_vector(seed, length)
    return IMAGE_VECTORS[(seed, length)]


def cached_labels(config, request, dimensions):
    import struct
    key = config.get("cache_key", "fake|%s|%s|%d|%d" % (request.get("vocab_hash"), request.get("model_revision"),
                                                        len(request["labels"]), dimensions))
    path = request["cache_path"]
    tag = b"LMRTXT01"
    reuse = False
    if not request.get("force_rebuild") and os.path.exists(path):
        with open(path, "rb") as f:
            head = f.read(12)
            if head[:8] == tag:
                length = int.from_bytes(head[8:12], "little")
                reuse = json.loads(f.read(length)).get("cache_key") == key
    if not reuse:
        header = json.dumps({"format": 1, "cache_key": key, "count": len(request["labels"]),
                             "dimensions": dimensions}).encode("utf-8")
        with open(path + ".tmp", "wb") as f:
            f.write(tag + len(header).to_bytes(4, "little") + header)
            for label in request["labels"]:
                f.write(struct.pack("<%df" % dimensions, *seeded_vector(label, dimensions)))
        os.replace(path + ".tmp", path)
    return {"type": "labels", "cache_key": config.get("claimed_cache_key", key)}


def emit(value, end="\n"):
    sys.stdout.write(json.dumps(value, ensure_ascii=False) + end)
    sys.stdout.flush()


def note_pid(pid):
    with open(os.path.join(HERE, "pids.log"), "a") as log:
        log.write("%d\n" % pid)


def record_env():
    names = ["HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE", "PYTHONUTF8", "HF_HUB_DISABLE_TELEMETRY"]
    with open(os.path.join(HERE, "worker-env.json"), "w", encoding="utf-8") as f:
        json.dump({name: os.environ.get(name) for name in names}, f)


def wait_for_file(path):
    """Until `path` exists; the test that names it makes it (bounded for a test that never does)."""
    end = time.monotonic() + 600
    while not os.path.exists(path) and time.monotonic() < end:
        time.sleep(0.05)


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
    if "prepare_gate" in config:
        wait_for_file(config["prepare_gate"])
    sys.exit(config.get("prepare_exit", 0))


def answer_at_once(config, ready, dimensions):
    image = (json.dumps({"type": "image", "embedding": seeded_vector(config.get("image_seed", "image"), dimensions)})
             + "\n").encode("utf-8")
    out = sys.stdout.buffer
    times = []
    emit(ready)
    for raw in sys.stdin.buffer:
        read = time.monotonic_ns()
        kind = json.loads(raw).get("type")
        if kind == "image":
            out.write(image)
            out.flush()
        elif kind == "labels":
            emit(cached_labels(config, json.loads(raw), dimensions))
        elif kind == "shutdown":
            times.append((kind, read, read))
            with open(os.path.join(HERE, "reply-times.log"), "w") as log:
                log.writelines("%s %d %d\n" % entry for entry in times)
            emit({"type": "stopped"})
            return
        else:
            emit({"type": "error", "message": "unknown request"})
        times.append((kind, read, time.monotonic_ns()))


def scan(config):
    if "crash_at_start" in config:
        sys.exit(config["crash_at_start"])
    ready = {"type": "ready", "revision": config.get("revision", REVISION), "device": "fake-cpu"}
    if config.get("grandchild"):
        import subprocess
        child = subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ready["grandchild"] = child.pid
        note_pid(child.pid)
    dimensions = config.get("dimensions", 768)
    if config.get("answer_at_once"):
        answer_at_once(config, ready, dimensions)
        return
    emit(ready)
    misbehaviour = config.get("on", {})
    answered = {}
    for raw in sys.stdin.buffer:
        with open(os.path.join(HERE, "requests.log"), "ab") as log:
            log.write(raw)
        request = json.loads(raw)
        kind = request.get("type")
        action = misbehaviour.get(kind)
        answered[kind] = answered.get(kind, 0) + 1
        if answered[kind] <= config.get("after", {}).get(kind, 0):
            action = None
        if action == "error_reply":
            emit({"type": "error", "message": config.get("error_message", "failed")})
            continue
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
        if action == "gated":
            wait_for_file(config["gate"])
        end = "\r\n" if action == "crlf" else "\n"
        if kind == "labels" and config.get("labels_reply") == "cache":
            emit(cached_labels(config, request, dimensions), end)
        elif kind == "labels":
            emit({"type": "labels",
                  "embeddings": [seeded_vector(label, dimensions) for label in request["labels"]]}, end)
        elif kind == "image":
            emit({"type": "image", "embedding": image_vector(config, request, dimensions)}, end)
        elif kind == "query":
            emit({"type": "query_embedding", "embedding": seeded_vector(request["query"], dimensions)}, end)
        elif kind == "shutdown":
            emit({"type": "stopped"}, end)
            if action == "no_exit":
                time.sleep(600)
            sys.exit(config.get("exit_after_stopped", 0))
        else:
            emit({"type": "error", "message": "unknown request"}, end)


def main():
    config = behaviour()
    note_pid(os.getpid())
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
