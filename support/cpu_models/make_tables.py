#!/usr/bin/env python3
"""Writes the four model tables (*.inc) from the model lists (CSV files with
the header model,threads,smt,cores,source; see README.md for their origin).

    python3 support/cpu_models/make_tables.py DIR_WITH_CSV_FILES

Each output line is MODEL("word", threads, smt) followed by the row's source
tag. The words stay readable in the source; cpu_models.cpp hashes them when it
is compiled. Rows are written in the order of the lists.
"""
import csv
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# (list, table file, what the table is, rows held back: word -> reason)
TABLES = [
    ("intel-core.csv", "intel_core.inc", "Intel Core i-series, words as the brand string prints them", {}),
    ("intel-xeon.csv", "intel_xeon.inc", "Intel Xeon D/E/W/wN, words as the brand string prints them", {}),
    ("intel-ultra.csv", "intel_ultra.inc", "Intel Core Ultra, words as the brand string prints them", {}),
    ("amd-ryzen.csv", "amd_ryzen.inc", "AMD Ryzen and other AMD client processors, words in lower case", {
        # Bare numbers of desktop FX parts that are also Opteron model numbers:
        # "AMD Opteron(tm) Processor 4170 HE" would be taken for an FX-4170,
        # and multi-socket servers have a multiple of the count.
        "4130": "Opteron 4130", "4170": "Opteron 4170 HE", "8350": "Opteron 8350",
    }),
]

# Rows of the newest ARK snapshot only (launches up to early 2026) are held
# back, so that the Core Ultra table covers the models of 8 to 24 threads.
HELD_BACK_SOURCES = {"ark-2026"}

WORD = re.compile(r"[A-Za-z0-9][A-Za-z0-9-]*")


def main(src):
    for csv_name, inc_name, what, held_back in TABLES:
        with open(os.path.join(src, csv_name), newline="") as f:
            rows = list(csv.DictReader(f))
        lines = []
        for r in rows:
            word, threads, smt, source = r["model"], int(r["threads"]), r["smt"] == "1", r["source"]
            if source in HELD_BACK_SOURCES or word in held_back:
                continue
            if not WORD.fullmatch(word) or len(word) > 32:
                sys.exit(f"{csv_name}: unusable word {word!r}")
            if inc_name == "amd_ryzen.inc" and word != word.lower():
                sys.exit(f"{csv_name}: AMD word not in lower case: {word!r}")
            lines.append(f'MODEL("{word}", {threads}, {"true" if smt else "false"})  // {source}\n')
        with open(os.path.join(HERE, inc_name), "w") as out:
            out.write(f"// {what}.\n")
            out.write("// MODEL(word, hardware threads, SMT)  // source tag; the origin of the rows\n")
            out.write("// and their tags: README.md here. Written by make_tables.py.\n")
            out.writelines(lines)
        print(f"{inc_name}: {len(lines)} rows, {sum('true' in l for l in lines)} with SMT")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
