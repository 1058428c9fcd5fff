"""Every relative link, anchor and picture in the project's Markdown files resolves.

Usage: markdown_links_test.py SOURCE_DIR

Links are [text](target) and ![alt](target) outside code; a target is a file or
folder relative to the file that links to it, optionally with #anchor, which must
name a heading of the Markdown file it points into (as GitHub derives anchors from
headings). Links with a scheme (https:, mailto:) are left alone. The checker first
proves itself on a small tree with known faults, then checks the project.
"""
import os
import re
import sys
import tempfile

LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^()\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^ {0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+).*?\1")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose_lines(text):
    """(number from 1, line, line without inline code) of each line outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        m = FENCE.match(line)
        if fence:
            if m and m.group(1) == fence:
                fence = None
            continue
        if m:
            fence = m.group(1)
            continue
        yield number, line, CODE_SPAN.sub("", line)


def slug(heading):
    """GitHub's anchor of a heading: lower case, punctuation dropped, spaces to hyphens."""
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(path):
    found, seen = set(), {}
    with open(path, encoding="utf-8") as f:
        for _, line, _ in prose_lines(f.read()):
            m = HEADING.match(line)
            if not m:
                continue
            base = slug(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
    return found


def markdown_files(root):
    for folder, dirs, files in os.walk(root):
        # Hidden folders and build folders (any folder CMake configured) hold no project text.
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def broken_links(root):
    """One "file:line: target: reason" per link that does not resolve."""
    problems = []
    cache = {}
    for path in markdown_files(root):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for number, _, line in prose_lines(text):
            for m in LINK.finditer(line):
                target = m.group(1)
                if SCHEME.match(target):
                    continue
                where = f"{os.path.relpath(path, root)}:{number}: {target}"
                file_part, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
                if not os.path.exists(resolved):
                    problems.append(f"{where}: no such file")
                    continue
                if not anchor:
                    continue
                if not resolved.endswith(".md"):
                    problems.append(f"{where}: an anchor into a file that is not Markdown")
                    continue
                if resolved not in cache:
                    cache[resolved] = anchors(resolved)
                if anchor not in cache[resolved]:
                    problems.append(f"{where}: no heading with this anchor")
    return problems


def self_check():
    """The checker finds each kind of fault in a tree built for it, and nothing else."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "docs"))
        files = {
            "README.md": "# Tool\n## Does it pay?\n## Does it pay?\n"
                         "[ok](docs/a.md#the-a-file) [ok](#does-it-pay) [ok](#does-it-pay-1) "
                         "![ok](docs/p.png) [ok](https://example.invalid/x) [ok](docs/)\n"
                         "[bad](docs/missing.md) ![bad](docs/missing.png) [bad](#does-it-pay-2)\n"
                         "`[not a link](nowhere.md)`\n```\n[not a link](nowhere.md)\n```\n",
            "docs/a.md": "# The `a` file\n[ok](../README.md#tool) [bad](../README.md#nothing) "
                         "[bad](p.png#x)\n",
            "docs/p.png": "",
        }
        for name, text in files.items():
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        found = sorted(p.split(": ")[0] + ": " + p.split(": ")[1] for p in broken_links(root))
        expected = sorted([
            "README.md:5: docs/missing.md", "README.md:5: docs/missing.png",
            "README.md:5: #does-it-pay-2",
            os.path.join("docs", "a.md") + ":2: ../README.md#nothing",
            os.path.join("docs", "a.md") + ":2: p.png#x",
        ])
        if found != expected:
            sys.exit("the link checker is wrong on its own fixture:\n  found    %s\n  expected %s"
                     % (found, expected))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    self_check()
    root = os.path.abspath(sys.argv[1])
    files = list(markdown_files(root))
    if not any(os.path.basename(p) == "README.md" for p in files):
        sys.exit(f"no README.md under {root}")
    problems = broken_links(root)
    for p in problems:
        print(p)
    if problems:
        sys.exit(f"{len(problems)} broken link(s) in {len(files)} Markdown files")
    print(f"every link resolves in {len(files)} Markdown files")


if __name__ == "__main__":
    main()
