"""Back-to-back requests and answers through the real program in HEX with all nine pairs
armed, the requests in turn: every answer whole, none missing, none extra."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program  # noqa: E402,F401  (the scenario runs on both programs)
from serial_support import AnswerSoakCase  # noqa: E402


class AnswerSoakHex(AnswerSoakCase):
    def test_hex_nine_pairs(self):
        self.soak("HEX", 9)


if __name__ == "__main__":
    unittest.main(verbosity=2)
