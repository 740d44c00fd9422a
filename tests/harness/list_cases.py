#!/usr/bin/env python3
"""Prints the cases of one Wine test script, one a line, for ctest to run each on its own.

    list_cases.py path/to/some_test.py

A unittest script gives its tests as Class.method (what `script.py Class.method` runs); a
script with a SCENARIOS list of (name, function) pairs gives the names (what `script.py ...
name` runs). A script with neither, or one that does not import, prints nothing and exits 0:
it is then run as a whole, where its failure shows.
"""
import os
import sys
import types
import unittest


def cases(path):
    folder = os.path.dirname(os.path.abspath(path))
    sys.path[:0] = [folder, os.path.dirname(os.path.abspath(__file__))]
    name = os.path.splitext(os.path.basename(path))[0]
    module = types.ModuleType(name)
    module.__file__ = path
    sys.modules[name] = module
    with open(path) as source:
        exec(compile(source.read(), path, "exec"), module.__dict__)

    found = []

    def walk(suite):
        for item in suite:
            if isinstance(item, unittest.TestSuite):
                walk(item)
            elif isinstance(item, unittest.TestCase):
                found.append("%s.%s" % (type(item).__name__, item._testMethodName))
    walk(unittest.TestLoader().loadTestsFromModule(module))
    if found:
        return found
    return [entry[0] for entry in getattr(module, "SCENARIOS", [])]


def main():
    try:
        names = cases(sys.argv[1])
    except Exception as error:  # reported when the script runs
        sys.stderr.write("list_cases: %s: %s\n" % (sys.argv[1], error))
        return 0
    for name in names:
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
