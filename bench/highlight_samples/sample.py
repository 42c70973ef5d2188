"""Indexes transcripts found under a folder and reports what it saw."""

from __future__ import annotations

import json
import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import Iterator, Optional

MAX_LINE_BYTES = 16 * 1024 * 1024
DEFAULT_EXTENSIONS = (".jsonl", ".json")


@dataclass
class Entry:
    session_id: str
    path: Path
    size: int = 0
    titles: list[str] = field(default_factory=list)

    def summary(self) -> str:
        first = self.titles[0] if self.titles else "(untitled)"
        return f"{self.session_id[:8]} {first!r} {self.size / 1024:.1f} KiB"


class Indexer:
    """Walks a folder once; skips lines that do not decode."""

    def __init__(self, root: Path, extensions=DEFAULT_EXTENSIONS) -> None:
        self.root = root
        self.extensions = tuple(extensions)
        self.skipped = 0

    def files(self) -> Iterator[Path]:
        for folder, _, names in os.walk(self.root):
            for name in sorted(names):
                if name.endswith(self.extensions):
                    yield Path(folder) / name

    def read(self, path: Path) -> Optional[Entry]:
        try:
            size = path.stat().st_size
        except OSError as error:
            print(f"cannot stat {path}: {error}")
            return None
        entry = Entry(session_id=path.stem, path=path, size=size)
        with path.open("rb") as handle:
            for number, line in enumerate(handle, start=1):
                if len(line) > MAX_LINE_BYTES:
                    self.skipped += 1
                    continue
                try:
                    record = json.loads(line)
                except (ValueError, UnicodeDecodeError):
                    self.skipped += 1  # a torn last line is normal
                    continue
                if isinstance(record, dict) and record.get("type") == "summary":
                    entry.titles.append(str(record.get("summary", "")).strip())
        return entry


def main(argv: list[str]) -> int:
    root = Path(argv[1] if len(argv) > 1 else "~/.claude/projects").expanduser()
    indexer = Indexer(root)
    entries = [e for e in map(indexer.read, indexer.files()) if e is not None]
    entries.sort(key=lambda e: (-e.size, e.session_id))
    for entry in entries[:20]:
        print(entry.summary())
    print(f"{len(entries)} sessions, {indexer.skipped} lines skipped", end="\n")
    return 0 if entries else 1
