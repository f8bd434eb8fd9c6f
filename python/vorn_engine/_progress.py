"""How `VornDB.ingest` shows its progress.

`choose` turns the `progress` argument into what the extension calls between batches: a
callable receiving (rows done, rows total), the size in bytes of the input when the engine's own
bar is to be drawn, or None for no progress at all.
"""

import os
import sys

# Inputs above this size show a bar by default when standard error is a terminal.
LARGE_INPUT_BYTES = 50 * 1024 * 1024


def _size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def _is_terminal(stream):
    try:
        return stream is not None and stream.isatty()
    except (AttributeError, ValueError):
        return False


def _human_bytes(n):
    for unit in ("B", "KB", "MB", "GB"):
        if n < 1024 or unit == "GB":
            return f"{n:.0f} {unit}" if unit == "B" else f"{n:.1f} {unit}"
        n /= 1024
    return f"{n:.1f} TB"


def _tqdm_bar(total_bytes):
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    bar = None

    def update(done, total):
        nonlocal bar
        if bar is None:
            bar = tqdm(total=total, unit="rows", unit_scale=True, desc="Ingesting",
                       file=sys.stderr)
        bar.update(done - bar.n)
        share = done / total if total else 1.0
        bar.set_postfix_str(
            f"{_human_bytes(share * total_bytes)}/{_human_bytes(total_bytes)}", refresh=False)
        if done >= total:
            bar.close()

    return update


def choose(progress, path):
    if callable(progress) and not isinstance(progress, bool):
        return progress
    if progress is None:
        size = _size(path)
        if not (_is_terminal(sys.stderr) and size > LARGE_INPUT_BYTES):
            return None
        progress = True
    if progress is True:
        size = _size(path)
        return _tqdm_bar(size) or size
    if progress is False:
        return None
    raise TypeError(
        f"argument 'progress': expected None, a bool or a callable, got {type(progress).__name__}")
