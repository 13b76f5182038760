"""Conversions spread over a Dask cluster.

The workers import vesko themselves: where it is not installed, start them
with the folder that holds the vesko package on their PYTHONPATH. Files are
read and written by the workers, so they and the caller must see the same
file system (a LocalCluster does, and a cluster on a shared volume).
"""

import functools
import glob
import os
import tempfile
from collections.abc import Iterable

import vesko

__all__ = ["convert_bag", "convert_files"]

# Files larger than this are converted in blocks of about this size, one task
# per block, cut at line breaks.
DEFAULT_BLOCK_SIZE = 64 * 1024 * 1024


def _check_options(font: str, if_zawgyi: bool) -> None:
    # Fails here, with the module's own message, rather than on every worker.
    vesko.convert_lines([], font, if_zawgyi=if_zawgyi)


def _convert_partition(
    lines: Iterable[str], font: str, if_zawgyi: bool, fix_order: bool
) -> list[str]:
    # A line read from a file ends with its line break, which goes back on
    # after the line is converted without it, as vesko text --each-line does.
    lines = list(lines)
    ends = [line.endswith("\n") for line in lines]
    bare = [line[:-1] if end else line for line, end in zip(lines, ends)]
    converted = vesko.convert_lines(bare, font, if_zawgyi=if_zawgyi, fix_order=fix_order)
    return [line + "\n" if end else line for line, end in zip(converted, ends)]


def convert_bag(bag, font: str, if_zawgyi: bool = False, fix_order: bool = False):
    """A bag of the lines of bag, a bag of str, each converted on its own on
    the workers as vesko.convert_lines converts it (see there for if_zawgyi
    and fix_order). A line may end with its line break, as those of
    dask.bag.read_text do: it is converted without it, and keeps it, so that
    the lines of a file read with ``linedelimiter="\\n"`` (which keeps a
    carriage return as part of its line) come out as ``vesko text
    --each-line`` writes them.
    Raises ValueError at once for an unknown font or an if_zawgyi the font
    does not allow."""
    _check_options(font, if_zawgyi)
    return bag.map_partitions(
        _convert_partition, font=font, if_zawgyi=if_zawgyi, fix_order=fix_order
    )


def _boundary(file, offset: int, size: int) -> int:
    """The start of the first line at or after offset: offset itself when a
    line ends just before it, the start or the end of the file."""
    if offset <= 0:
        return 0
    if offset >= size:
        return size
    file.seek(offset - 1)
    position = offset - 1
    while chunk := file.read(65536):
        found = chunk.find(b"\n")
        if found >= 0:
            return position + found + 1
        position += len(chunk)
    return size


def _convert_block(
    path: str, start: int, end: int, font: str, if_zawgyi: bool, fix_order: bool
) -> bytes:
    """The converted lines of the block of the file that the nominal offsets
    start and end cut out, each end moved to the start of its line."""
    with open(path, "rb") as file:
        size = os.fstat(file.fileno()).st_size
        first = _boundary(file, start, size)
        last = _boundary(file, end, size)
        file.seek(first)
        data = file.read(last - first)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise ValueError(f"{path}: not valid UTF-8 at byte offset {first + e.start}") from None
    lines = vesko.convert_lines(text.split("\n"), font, if_zawgyi=if_zawgyi, fix_order=fix_order)
    return "\n".join(lines).encode("utf-8")


def _write(target: str, blocks: list[bytes]) -> str:
    # Written beside the target and renamed into place, so that no half
    # written file is ever left under the output name.
    folder = os.path.dirname(target)
    descriptor, temporary = tempfile.mkstemp(prefix=".vesko-", dir=folder)
    try:
        with os.fdopen(descriptor, "wb") as file:
            for block in blocks:
                file.write(block)
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise
    return target


def _convert_file(
    path: str, target: str, font: str, if_zawgyi: bool, fix_order: bool
) -> str:
    size = os.path.getsize(path)
    return _write(target, [_convert_block(path, 0, size, font, if_zawgyi, fix_order)])


def convert_files(
    pattern: str,
    font: str,
    out_dir: str,
    client,
    *,
    if_zawgyi: bool = False,
    fix_order: bool = False,
    force: bool = False,
    block_size: int = DEFAULT_BLOCK_SIZE,
) -> list[str]:
    """Converts every text file that the glob pattern matches, line by line as
    ``vesko text --each-line`` does, into out_dir (made if missing), under the
    name ``vesko convert`` gives it (report.txt gives report-unicode.txt).
    Returns the paths written, in the order of the input names.

    A pattern that matches no file raises FileNotFoundError. Each file is one
    task on the client's cluster; a file larger than block_size is cut at line
    breaks into blocks of about that size, one task each, and written by one
    more. Every problem found before converting (an unknown font, two inputs
    of the same name, an existing output without force) raises before
    anything is written; a file that fails to convert (not UTF-8) raises
    ValueError when its result is gathered, and no file is left under its
    output name."""
    _check_options(font, if_zawgyi)
    if block_size < 1:
        raise ValueError("block_size must be positive.")
    paths = sorted(path for path in glob.glob(pattern) if os.path.isfile(path))
    # A pattern that matches nothing is most often a mistyped one.
    if not paths:
        raise FileNotFoundError(f"No file matches {pattern}.")
    os.makedirs(out_dir, exist_ok=True)
    targets = {}
    for path in paths:
        target = os.path.join(out_dir, vesko.output_file_name(os.path.basename(path)))
        if target in targets:
            raise ValueError(f"{path} and {targets[target]} would both be written to {target}.")
        if os.path.exists(target):
            if not force:
                raise FileExistsError(f"{target} exists; pass force=True to replace it.")
            if os.path.samefile(target, path):
                raise ValueError(f"{path}: the output would replace the input file.")
        targets[target] = path

    options = {"font": font, "if_zawgyi": if_zawgyi, "fix_order": fix_order}
    futures = []
    for target, path in targets.items():
        size = os.path.getsize(path)
        if size <= block_size:
            futures.append(client.submit(_convert_file, path, target, pure=False, **options))
            continue
        blocks = [
            client.submit(_convert_block, path, start, start + block_size, pure=False, **options)
            for start in range(0, size, block_size)
        ]
        futures.append(client.submit(_write, target, blocks, pure=False))
    return client.gather(futures)
