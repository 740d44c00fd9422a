"""Back-to-back requests and answers through the real program in ASCII with one pair armed:
every answer whole, none missing, none extra (REQUESTS of them, 10000 by default)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program  # noqa: E402,F401  (the scenario runs on both programs)
from serial_support import AnswerSoakCase  # noqa: E402


class AnswerSoak(AnswerSoakCase):
    def test_ascii_one_pair(self):
        self.soak("ASCII", 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
