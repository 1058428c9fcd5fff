#!/usr/bin/python3
"""The folders of app/ include one way: each only the folders below it."""
import pathlib
import re
import sys

# Each folder and the folders it may include, as docs/developing.md lists them.
ALLOWED = {
    "common": set(),
    "cmdline": {"common"},
    "problem": {"common"},
    "analysis": {"common"},
    "report": {"common", "analysis"},
    "run": {"common", "analysis", "report", "problem"},
}

app = pathlib.Path(sys.argv[1]) / "app"
found = {p.name for p in app.iterdir() if p.is_dir()}
problems = [f"app/{name}/ is not in the layout" for name in sorted(found - ALLOWED.keys())]
for folder, allowed in ALLOWED.items():
    for source in sorted((app / folder).glob("*.[hc]*")):
        for number, line in enumerate(source.read_text().splitlines(), 1):
            match = re.match(r'#include "app/([a-z]+)/', line)
            if match and match[1] != folder and match[1] not in allowed:
                problems.append(f"{source.relative_to(app.parent)}:{number}: includes app/{match[1]}/")
print("\n".join(problems) or "every include of app/ runs one way")
sys.exit(1 if problems else 0)
