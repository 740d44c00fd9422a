"""What the tests of `make run` and `make install` share: a machine without Wine (a PATH that
holds every command but Wine's and the cross compiler's) and the make targets themselves, run
in a build folder of the test tree's own (the optimised program of make run is built there
once, and again only when the sources change).

    env = dict(os.environ, PATH=path_without_wine(), DISPLAY="")
    result = make("run", env)         # make run BUILD_DIR=<tree>/make-run, one at a time
"""
import fcntl
import os
import re
import subprocess

import e2e_support as e2e

SOURCE = os.path.abspath(os.path.join(e2e.HERE, "..", ".."))
# What a machine without Wine does not have.
WINE_COMMANDS = re.compile(r"(wine|winepath|regedit|msiexec|x86_64-w64-mingw32-)")


def path_without_wine(folder=None):
    """A PATH of one folder (by default one beside make's build folder, which stays: the
    build tree keeps the compiler's path) that holds links to every command on this PATH but
    Wine's and the cross compiler's."""
    folder = folder or make_dir() + "-bin"
    os.makedirs(folder, exist_ok=True)
    for directory in os.environ.get("PATH", "").split(":"):
        if not os.path.isdir(directory):
            continue
        for entry in os.listdir(directory):
            if WINE_COMMANDS.match(entry):
                continue
            try:
                os.symlink(os.path.join(directory, entry), os.path.join(folder, entry))
            except FileExistsError:
                pass  # an earlier directory's, or another test's making the same folder
    return folder


def make_dir():
    """The BUILD_DIR of make inside the test tree."""
    return os.path.join(e2e.build_dir(), "make-run")


def make(target, env, timeout=900):
    """`make TARGET BUILD_DIR=make_dir()` in the source folder with `env`, one such make at a
    time (they build the same tree); the CompletedProcess, its output in stdout."""
    folder = make_dir()
    os.makedirs(folder, exist_ok=True)
    env = dict(env)
    # Not the jobserver of a make that runs the tests.
    for name in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "LD_PRELOAD"):
        env.pop(name, None)
    with open(os.path.join(folder, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return subprocess.run(["make", "--no-print-directory", "-C", SOURCE, target,
                               "BUILD_DIR=" + folder], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=timeout)
