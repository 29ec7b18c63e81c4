"""An earlier revision's files, for measuring it beside this tree."""
import io
import os
import shutil
import subprocess
import tarfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def extract(revision, target, *paths):
    """The tree at revision (only paths, if given) written afresh into
    target; False where git cannot give it (no history, say)."""
    try:
        archive = subprocess.check_output(["git", "-C", ROOT, "archive", revision, *paths], stderr=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        return False
    shutil.rmtree(target, ignore_errors=True)
    tarfile.open(fileobj=io.BytesIO(archive)).extractall(target)
    return True
