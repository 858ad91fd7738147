#!/usr/bin/env python3
"""Every relative link of the README, docs/*.md and sim/README.md leads
somewhere: the file or directory it names exists, and an anchor (#part)
names a heading of the page it points into; and the README links every
page of docs/. Links to the web are not followed. Prints each broken link
and each page left out, and exits 1 when there is one.

    doc_links.py SOURCE_DIR
"""
import pathlib
import re
import sys
import urllib.parse

LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HEADING = re.compile(r"^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s{0,3}(```|~~~)")


def prose_lines(text):
    """The lines outside fenced code blocks, with inline code removed."""
    fenced = False
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield re.sub(r"`[^`]*`", "", line)


def slug(heading):
    """The anchor a heading gets on GitHub."""
    text = re.sub(r"[`*_]|\[([^\]]*)\]\([^)]*\)", r"\1", heading).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page):
    found, seen = set(), {}
    for line in prose_lines(page.read_text(encoding="utf-8")):
        match = HEADING.match(line)
        if match:
            base = slug(match.group(1))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    return found


def targets(page):
    for number, line in enumerate(prose_lines(page.read_text(encoding="utf-8")), 1):
        for match in LINK.finditer(line):
            yield number, match.group(1)
        match = REFERENCE.match(line)
        if match:
            yield number, match.group(1)


def broken_links(page):
    for number, target in targets(page):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.IGNORECASE):
            continue  # http:, https:, mailto:
        path, _, anchor = target.partition("#")
        linked = (page.parent / urllib.parse.unquote(path)).resolve() if path else page
        if not linked.exists():
            yield f"{page}:{number}: {target}: no such file"
        elif anchor and linked.suffix == ".md" and urllib.parse.unquote(anchor).lower() not in anchors(linked):
            yield f"{page}:{number}: {target}: no heading #{anchor} in {linked.name}"


def main():
    source = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    pages = [source / "README.md", source / "sim" / "README.md", *sorted((source / "docs").glob("*.md"))]
    missing = [page for page in pages if not page.exists()]
    problems = [f"{page}: missing" for page in missing]
    for page in pages:
        if page.exists():
            problems.extend(broken_links(page))
    readme = source / "README.md"
    if readme.exists():
        linked = {(readme.parent / target.partition("#")[0]).resolve() for _, target in targets(readme)}
        problems.extend(f"{readme}: no link to {page}" for page in pages[2:] if page.resolve() not in linked)
    for problem in problems:
        print(problem)
    checked = sum(1 for page in pages if page.exists() for _ in targets(page))
    print(f"{len(pages)} pages, {checked} links, {len(problems)} broken")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
