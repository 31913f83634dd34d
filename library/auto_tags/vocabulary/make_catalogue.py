#!/usr/bin/env python3
"""Makes the concept catalogue document that the program embeds from the readable table.

    make_catalogue.py concepts.tsv OUT.json

concepts.tsv is tab-separated, UTF-8, with the header
    id automatic parent category exclusive_group en ja synonyms description automatic_reason
one row per concept. `automatic` is "true" or "false"; an empty parent, exclusive_group or
automatic_reason is null; synonyms are separated by " | ". The document is written with CRLF line
ends and a final CRLF, one concept per line in table order; its aliases are the byte-sorted set of
the English and Japanese labels and the synonyms. The program checks the document when it loads it
(ids, labels, parents); this script refuses only rows it cannot read.
"""

import json
import sys

COLUMNS = ["id", "automatic", "parent", "category", "exclusive_group", "en", "ja", "synonyms",
           "description", "automatic_reason"]
SCHEMA_VERSION = 1
VOCAB_REV = 6
SOURCE = {
    "authored_by": "The Torvel project wrote this vocabulary (labels in English and Japanese, aliases, "
                   "parents, categories) for its automatic tags; it is not taken from a public vocabulary "
                   "or label list.",
    "production_approved": False,
    "upstream_warning": "That a concept is eligible for automatic suggestion is no evidence that its "
                        "suggestions are accurate.",
}


def text(value):
    return json.dumps(value, ensure_ascii=False)


def optional(value):
    return "null" if value == "" else text(value)


def read_rows(path):
    with open(path, encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    lines = [line[:-1] if line.endswith("\r") else line for line in lines]
    if not lines or lines[0].split("\t") != COLUMNS:
        sys.exit(f"{path}: the header must be: " + "\t".join(COLUMNS))
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        cells = line.split("\t")
        if len(cells) != len(COLUMNS):
            sys.exit(f"{path}:{number}: {len(cells)} columns, {len(COLUMNS)} wanted")
        row = dict(zip(COLUMNS, cells))
        if row["automatic"] not in ("true", "false"):
            sys.exit(f"{path}:{number}: automatic must be true or false")
        rows.append(row)
    return rows


def aliases(row):
    names = {row["en"], row["ja"]}
    if row["synonyms"]:
        names.update(s.strip() for s in row["synonyms"].split(" | "))
    names.discard("")
    return sorted(names, key=lambda s: s.encode("utf-8"))


def concept_line(row):
    members = [
        f'"id": {text(row["id"])}',
        f'"automatic": {row["automatic"]}',
        f'"automatic_reason": {optional(row["automatic_reason"])}',
        f'"category": {text(row["category"])}',
        f'"parent": {optional(row["parent"])}',
        f'"exclusive_group": {optional(row["exclusive_group"])}',
        f'"ja": {text(row["ja"])}',
        f'"en": {text(row["en"])}',
        f'"labels": {{"ja": {text(row["ja"])}, "en": {text(row["en"])}}}',
    ]
    if row["description"]:
        members.append(f'"description": {text(row["description"])}')
    members.append('"aliases": [' + ", ".join(text(a) for a in aliases(row)) + "]")
    return "    {" + ", ".join(members) + "}"


def document(rows):
    lines = ["{", f'  "schema_version": {SCHEMA_VERSION},', f'  "vocab_rev": {VOCAB_REV},', '  "source": {']
    source = [f"    {text(key)}: {json.dumps(value, ensure_ascii=False)}" for key, value in SOURCE.items()]
    lines += [line + "," for line in source[:-1]] + [source[-1], "  },", '  "concepts": [']
    concepts = [concept_line(row) for row in rows]
    lines += [line + "," for line in concepts[:-1]] + concepts[-1:] + ["  ],", '  "non_automatic": [']
    manual = [
        "    {" + f'"id": {text(r["id"])}, "en": {text(r["en"])}, "ja": {text(r["ja"])}, '
        f'"reason": {optional(r["automatic_reason"])}' + "}"
        for r in rows if r["automatic"] == "false"
    ]
    lines += [line + "," for line in manual[:-1]] + manual[-1:] + ["  ]", "}"]
    return "".join(line + "\r\n" for line in lines)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data = document(read_rows(sys.argv[1])).encode("utf-8")
    with open(sys.argv[2], "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
